// Child processes.
#pragma once

#include "thread/Timer.h"
#include "util/FileDesc.h"
#include "util/Mutex.h"
#include "util/Text.h"

#include <atomic>
#include <functional>
#include <optional>
#include <sys/resource.h>

// Texts as the null-ended array that exec takes. It points into the texts.
class ArgumentVector {
public:
    explicit ArgumentVector(const Strings& texts);

    char* const* get() const { return _pointers.data(); }

private:
    std::vector<char*> _pointers;
};

// What to run, and how. No shell is involved.
struct ProcessArgs {
    static constexpr int Inherit = -1;
    static constexpr int Null = -2; // "/dev/null"

    string _command;
    Strings _arg_array; // begins with the program's name
    std::optional<Strings> environment = {};
    int descriptors[3] = {Inherit, Inherit, Inherit}; // standard input, output and error
    bool ownGroup = false;
    bool searchPath = false;
    std::optional<uid_t> user = {}; // becomes the real and effective user

    // The first word is the program, which is sought on the search path when it has no "/".
    static ProcessArgs of(Strings words);
};

// One child. Only this object reaps it, so children made in other ways are left alone. Any thread may signal it.
class Process {
public:
    static constexpr int ExecFailed = 127;

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    virtual ~Process();

    // False, with errno, when there is no child or it could not execute the program; such a child is reaped.
    bool spawn(const ProcessArgs& arguments);
    // The same, but a failed start shows only in the child's end. For a child that reports back before its exec.
    bool fork(const ProcessArgs& arguments);
    // Starts the program on three pipes, whose near ends are given back.
    bool open(ProcessArgs arguments, FileDesc& input, FileDesc& output, FileDesc& errors);

    // The child is reaped in one of two ways: here, which gives its wait status,
    int wait();
    // (or here, which gives up after `limit` milliseconds and then leaves the child unreaped),
    std::optional<int> wait(long limit);
    // or by the dispatcher, which then calls terminated().
    void watch();

    // Signal only a child that is started and not yet reaped; -1 otherwise.
    int kill(int signal) { return send(signal, false); }
    int killGroup(int signal) { return send(signal, true); }

    bool running() const;
    pid_t pid() const { return _pid; }
    int waitStatus() const { return _waitStatus; }
    const rusage& usage() const { return _usage; }

protected:
    // In the child, before the exec; in a threaded program, system calls only. False, with errno, fails the start.
    virtual bool initialize() { return true; }
    // In the child. Returns only after a failure, with errno.
    virtual void execIt(const ProcessArgs& arguments, char* const* argv, char* const* environment);
    virtual void exec_failure() {}
    // In the parent. May delete the object.
    virtual void terminated() {}

private:
    bool start(const ProcessArgs& arguments, int failureReport);
    int send(int signal, bool toGroup);
    void pollForEnd();
    void reap();

    mutable Mutex _lock; // orders signals and reaping
    std::atomic<pid_t> _pid = -1;
    bool _running = false;
    FileDesc _exitNotice;
    Timer _nextPoll;
    int _waitStatus = 0;
    rusage _usage{};
};

struct CommandResult {
    int startError = 0; // the error number when the program could not be run
    int waitStatus = -1;
    string output;
    pid_t pid = 0; // the child's, once there was one, even if it could not run the program

    bool succeeded() const { return waitStatus == 0; }
};

enum class Collect { Nothing, Output, OutputAndErrors };

// Is handed what a program writes, piece by piece, as it arrives.
using OutputSink = std::function<void(std::string_view)>;

// Runs a program to its end, feeding it `input` when there is any. What is collected is also handed to `passOn` as it
// arrives.
CommandResult runCommand(ProcessArgs arguments, Collect collect = Collect::Nothing,
                         const std::optional<string>& input = {}, const OutputSink& passOn = {});
// Starts a program on that input and leaves it to the dispatcher. False, with errno, when it cannot be started.
bool startInBackground(ProcessArgs arguments, const string& input);

// What a function run in a child of its own may use before it is ended, in milliseconds. It is judged by what it does
// and not by the clock, so that a child that waits its turn on a busy machine goes on however long that takes.
struct ChildLimits {
    long processorTime; // a child that runs for longer is looping
    long standstill;    // a child that for longer neither runs, nor waits to run, nor reads or writes a page is stuck
};

// How a function run in a child of its own ended.
struct ChildResult {
    enum class Limit { None, ProcessorTime, Standstill };

    std::optional<int> value;   // what the function gave, when the child came that far
    int waitStatus = -1;        // -1 when there was no child
    Limit passed = Limit::None; // the limit for which it was killed
};

// Runs `work` in a child that is not a new program, so that whatever `work` does to itself, this process goes on.
// In a threaded program the child may use only what the C library leaves usable after a fork: system calls and
// the allocator. The child ends with the thread that runs it.
ChildResult runInChild(const std::function<int()>& work, ChildLimits limits);
