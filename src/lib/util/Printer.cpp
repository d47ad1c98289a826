// Printers, their flags and their buffer.
#include "util/Printer.h"

#include "util/Text.h"

#include <cstdlib>
#include <unistd.h>

namespace {

// Filters texts by their flags and passes them to a sink, a buffer in memory or both, and on to an
// echo printer if one is set. Texts for the default printer arrive through the receiver registered
// with Debug, which fetches that printer under a lock but prints after releasing it. The buffer
// drops its oldest lines when it outgrows its size, until a dump writes out the rest.
constexpr std::pair<const char*, DebugFlags> FlagNames[] = {
    {"D_ALWAYS", Debug::Always},
    {"D_TRANSACTIONS", Debug::Transactions},
    {"D_THREADS", Debug::Threads},
    {"D_LOCKS", Debug::Locks},
    {"D_STREAMS", Debug::Streams},
    {"D_CHECKPOINT", Debug::Checkpoint},
    {"D_ROUTING", Debug::Routing},
    {"D_STEPS", Debug::Steps},
    {"D_MACHINES", Debug::Machines},
    {"D_PROGRESS", Debug::Progress},
    {"D_FORWARDING", Debug::Forwarding},
    {"D_DAEMON", Debug::Daemon},
    {"D_DATABASE", Debug::Database},
    {"D_HEARTBEAT", Debug::Heartbeat},
    {"D_TOPOLOGY", Debug::Topology},
    {"D_AFS", Debug::Afs},
    {"D_REFERENCES", Debug::References},
    {"D_TRACE", Debug::Trace},
    {"D_LOCK_RECORDS", Debug::LockRecords},
    {"D_ALL", ~DebugFlags()},
};

DebugFlags flagNamed(const string& name)
{
    for (const auto& [known, flag] : FlagNames)
        if (equalIgnoringCase(name, known))
            return flag;
    // Any other name is read as a decimal, octal or hexadecimal number. A text that is no number
    // gives 0, which changes no flags.
    return strtoull(name.c_str(), nullptr, 0);
}

DebugFlags applyNames(DebugFlags flags, const string& names)
{
    // Order matters: D_ALL and then -D_LOCKS leaves all but the locks, while the reverse leaves
    // all.
    for (const string& name : split(names))
        flags = name.starts_with("-") ? flags & ~flagNamed(name.substr(1)) : flags | flagNamed(name);
    return flags;
}

struct UnflushedStdout : PrinterToStdout {
    int(dprintfx)(const string& text) override { return fputs(text.c_str(), stdout) < 0 ? -1 : text.length(); }
};

Mutex defaultLock;
std::atomic<bool> printingEnabled = true;

Ref<Printer>& defaultPrinter()
{
    // Never deleted, so that texts can still be printed while static objects are destroyed at
    // exit.
    static auto* const printer = new Ref<Printer>();
    return *printer;
}

void printThroughDefault(DebugFlags flags, const string& text)
{
    // The reference held here keeps the printer alive if another thread replaces the default
    // meanwhile.
    if (const Ref<Printer> printer = Printer::defPrinter(); printer && printingEnabled)
        printer->print(flags, text);
}

} // namespace

int(PrinterToFile::dprintfx)(const string& text)
{
    const MutexLock hold(print_lock);
    const bool written = fputs(text.c_str(), print_stream) >= 0;
    return fflush(print_stream) == 0 && written ? text.length() : -1;
}

PrintFlags PrintFlags::parse(const string& text)
{
    // Without a comma this is -1, which substr takes as the whole text.
    const int comma = text.find(',');
    return {applyNames(Debug::Error, text.substr(0, comma)), comma < 0 ? 0 : applyNames(0, text.substr(comma + 1))};
}

// The buffer takes the file's flags besides its own, so that a dump shows both kinds in sequence.
// Without a buffer size it takes none.
Printer::Printer(Ref<PrinterObj> sink, PrintFlags flags, Stamps stamps, long bufferSize)
    : _sink(std::move(sink)),
      _flags{flags.file, bufferSize > 0 ? flags.file | flags.buffer : 0},
      _stamps(stamps),
      _bufferSize(bufferSize)
{}

Ref<Printer> Printer::defPrinter()
{
    const MutexLock hold(defaultLock);
    return defaultPrinter();
}

void Printer::setDefPrinter(Ref<Printer> printer)
{
    const MutexLock hold(defaultLock);
    Debug::setReceiver(printThroughDefault, printer ? printer->_flags.file | printer->_flags.buffer : 0);
    // The old printer ends up in the parameter, which outlives the lock, so it is released after
    // unlocking.
    std::swap(defaultPrinter(), printer);
}

bool Printer::enablePrint(bool enabled)
{
    return printingEnabled.exchange(enabled);
}

void Printer::printToStdout(DebugFlags flags)
{
    setDefPrinter(makeRef<Printer>(makeRef<PrinterToStdout>(), PrintFlags{flags}));
}

void Printer::printToStderr(DebugFlags flags)
{
    setDefPrinter(makeRef<Printer>(makeRef<PrinterToStderr>(), PrintFlags{flags}));
}

void Printer::printListingToStdout()
{
    setDefPrinter(makeRef<Printer>(makeRef<UnflushedStdout>(), PrintFlags{Debug::Output}));
}

void Printer::print(DebugFlags flags, const string& text)
{
    string stamped;
    if (_stamps == Timestamped)
        stamped = formatTime(time(nullptr), "%m/%d %H:%M:%S TI-") + gettid() + ' ' + text;
    const string& line = _stamps == Timestamped ? stamped : text;
    if (flags & _flags.file)
        (_sink->dprintfx)(line);
    if (flags & _flags.buffer)
        keep(line);
    // The echo gets the text without this printer's stamp, because it applies its own stamps and
    // flags.
    if (const Ref<Printer> echo = echoing())
        echo->print(flags, text);
}

void Printer::setEcho(Ref<Printer> echo)
{
    const MutexLock hold(_echoLock);
    _echo = std::move(echo);
}

Ref<Printer> Printer::echoing()
{
    const MutexLock hold(_echoLock);
    return _echo;
}

void Printer::keep(string line)
{
    const MutexLock hold(_bufferLock);
    _buffered += line.length();
    _buffer.push_back(std::move(line));
    // The limit counts characters: at 100, lines of 60 and then 50 make 110, so the first goes and
    // 50 remain. A line longer than the limit is itself dropped.
    for (; _buffered > _bufferSize; _buffer.pop_front())
        _buffered -= _buffer.front().length();
}

void Printer::inheritBuffer(Printer& previous)
{
    // The previous printer must be a different one, as keep() takes this printer's lock while the
    // other is held.
    const MutexLock hold(previous._bufferLock);
    for (const string& line : previous._buffer)
        keep(line);
}

Printer::DumpResult Printer::dumpLogsToFile()
{
    if (_bufferSize <= 0)
        return BufferDisabled;
    const MutexLock hold(_bufferLock);
    if (_buffer.empty())
        return BufferEmpty;
    // Written as one text, so that no other thread's line falls inside the dump. The buffer is
    // emptied even if the write fails.
    const string dump = "===== Start of the log buffer =====\n" + join(std::exchange(_buffer, {}), "") +
                        "===== End of the log buffer =====\n";
    _buffered = 0;
    return (_sink->dprintfx)(dump) < 0 ? DumpFailed : Dumped;
}
