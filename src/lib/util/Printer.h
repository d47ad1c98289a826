// Printers: where the texts of dprintfx go.
#pragma once

#include "util/Debug.h"
#include "util/Mutex.h"
#include "util/Ref.h"

#include <cstdio>
#include <deque>

// A printer's sink. Each text is written whole, whatever thread writes it.
class PrinterObj : public RefCounted {
public:
    // The number of characters written; negative after a failure.
    virtual int(dprintfx)(const string& text) = 0;
    virtual const string& getName() const = 0;
    // The descriptor written to, or -1.
    virtual int descriptor() const = 0;
};

// Borrows its stream, and flushes every text.
class PrinterToFile : public PrinterObj {
public:
    PrinterToFile(FILE* stream, string name) : printer_name(std::move(name)), print_stream(stream) {}

    int(dprintfx)(const string& text) override;
    const string& getName() const override { return printer_name; }
    int descriptor() const override { return fileno(print_stream); }
    FILE* get_fp() const { return print_stream; }

private:
    string printer_name;
    FILE* print_stream;
    Mutex print_lock;
};

struct PrinterToStdout : PrinterToFile {
    PrinterToStdout() : PrinterToFile(stdout, "stdout") {}
};

struct PrinterToStderr : PrinterToFile {
    PrinterToStderr() : PrinterToFile(stderr, "stderr") {}
};

// Which flags a log takes: some go to the file, others only to the buffer in memory.
struct PrintFlags {
    DebugFlags file = Debug::Error;
    DebugFlags buffer = 0;

    // Names such as D_LOCKS, or numbers; "-" before one turns it off; those after a comma are the buffer's.
    static PrintFlags parse(const string& text);
};

// Passes the texts that carry one of its flags to its sink.
class Printer : public RefCounted {
public:
    enum Stamps { Plain, Timestamped };
    enum DumpResult { Dumped = 0, DumpFailed = -1, BufferDisabled = -3, BufferEmpty = -4 };

    explicit Printer(Ref<PrinterObj> sink, PrintFlags flags = {}, Stamps stamps = Plain, long bufferSize = 0);

    // The printer of dprintfx. There may be none.
    static Ref<Printer> defPrinter();
    static void setDefPrinter(Ref<Printer> printer);
    // The same for a child between fork and exec, where another thread may have held a lock: nothing is printed.
    static void disablePrint() { Debug::setReceiver(nullptr, 0); }
    // Switches every printer off, or on again. Answers whether they were on.
    static bool enablePrint(bool enabled);
    // Makes a plain printer on standard output or standard error the default.
    static void printToStdout(DebugFlags flags = Debug::Output);
    static void printToStderr(DebugFlags flags = Debug::Error);
    // For long listings: standard output is written in blocks, the last of them when the program exits.
    static void printListingToStdout();

    void print(DebugFlags flags, const string& text);
    PrinterObj& sink() const { return *_sink; }
    // Writes what the buffer holds to the sink, and empties it.
    DumpResult dumpLogsToFile();
    // Takes over the buffered lines of the printer that this one replaces.
    void inheritBuffer(Printer& previous);
    // Until it is given null, also passes every line to that printer, which takes those with its own flags: a daemon
    // that has not yet left its terminal shows its refusals there too.
    void setEcho(Ref<Printer> echo);

private:
    void keep(string line);
    Ref<Printer> echoing();

    const Ref<PrinterObj> _sink;
    const PrintFlags _flags;
    const Stamps _stamps;
    const long _bufferSize;
    Mutex _bufferLock;
    std::deque<string> _buffer;
    long _buffered = 0;
    Mutex _echoLock; // guards _echo
    Ref<Printer> _echo;
};
