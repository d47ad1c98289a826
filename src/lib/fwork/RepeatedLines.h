// Log lines that any caller can cause at will, held to one an interval for each key, and to a few for each kind.
#pragma once

#include "thread/Timer.h"
#include "util/Debug.h"
#include "util/Mutex.h"
#include "util/String.h"

#include <cstdarg>
#include <map>
#include <optional>
#include <vector>

// A user who loops would otherwise push out of the log what an operator needs. Each holder is one kind of line; its
// keys are who causes it (a sender, a user and a machine). Varying the key gets a caller no more lines: the kind as a
// whole logs a few an interval. Any thread may call it; its own lock guards it.
class RepeatedLines {
public:
    // The lines of a kind that all its keys together log in one interval.
    static constexpr int MostLinesAnInterval = 5;
    // The lines of a kind that one request writes when its lines are due: enough for the few ids of a command, and a
    // bound for a request of thousands.
    static constexpr int MostLinesOfARequest = 16;

    // Under the transaction trace every line of a request is due: whoever traces wants to see each request. A datagram
    // is no request, and a flood of them would trace as fast as it comes.
    enum class Traced { AllDue, Held };

    // What one request has written of a kind. Its lines are due together or held together: the kind counts requests.
    struct Share {
        bool asked = false;
        bool due = false;
        int written = 0;
    };

    explicit RepeatedLines(long interval = Second, Traced traced = Traced::AllDue)
        : _interval(interval), _traced(traced)
    {}

    // The number of lines held back that this one reports, when this one is due; else nothing, and this one is
    // counted. Those held back for its key since its last line, and those that the kind's total held back since its
    // last line, are each reported once, so the counts add up. An empty key is a caller whose lines are never held.
    std::optional<int> due(const string& key);
    // The same for a line of a request, whose first line of the kind decides for the rest.
    std::optional<int> due(const string& key, Share& share);
    // Logs the line under `flags` when it is due, with the number held back before its line end. It passes the hold
    // of the thread, which would count it again.
    void log(DebugFlags flags, const string& key, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void vlog(DebugFlags flags, const string& key, const char* format, va_list arguments)
        __attribute__((format(printf, 4, 0)));
    // In milliseconds. Heartbeats come once an interval, which a reconfiguration may change.
    void setInterval(long milliseconds);
    // What a line that is due adds: the number held back, when there are any.
    static string heldBack(int count);
    // The line with what it adds before its line end.
    static string counted(string line, int held);
    // The one holder of the kind that a text of the program names: the lines of a format, for the lines that a thread
    // writes while it serves a caller, or those of one reason.
    static RepeatedLines& ofKind(const char* text);

private:
    struct Last {
        long logged = 0; // milliseconds, on the dispatcher's clock
        int held = 0;
    };

    bool allDue() const;
    // Counts a line of the key that is held back without being asked for.
    void holdBack(const string& key);

    Mutex _lock;
    std::map<string, Last> _lines; // the keys of the lines of this interval and the last
    long _interval;
    const Traced _traced;
    long _began = 0;    // of the interval that the kind's total counts
    int _logged = 0;    // in that interval
    int _unclaimed = 0; // held back by the total, or of keys forgotten: the kind's next line reports them
};

struct Caller;
class Machine;

// While it lasts, every line that this thread writes is held as a line of its caller, a kind for each format: one
// request's lines a second for the caller, a few requests' for all callers. The lines of root, the administrator
// account and the administrators are their own: they may stop the daemons anyway, and the log is theirs. So are a
// datagram's, which came from root's reserved port: a heartbeat's line is due for each heartbeat, however close two
// come.
class CallerLines final : public Debug::Hold {
public:
    // The caller is named by the key, and an empty key holds nothing.
    explicit CallerLines(string key);
    // Whether the caller is an administrator is looked up only once it writes a line. Inside the hold of the same
    // caller's request it leaves that one in place: the two are one request.
    CallerLines(const Caller& caller, const Machine& machine);

    std::optional<string> pass(DebugFlags flags, const char* format, string text) override;

private:
    // The hold of that caller's request: the one of this thread already, when it serves the request; none for a
    // daemon or a datagram.
    Debug::Hold* holdOf(const Caller& caller);

    struct Kind {
        const char* format;
        RepeatedLines* lines;
        RepeatedLines::Share share;
    };

    const Caller* const _caller = nullptr;
    // Its name, for a caller whose lines are held: the request's end may release the machine itself. A daemon's
    // requests, thousands a second, copy nothing.
    const string _machine;
    std::optional<string> _key; // nothing until it is looked up
    std::vector<Kind> _kinds;   // that this request wrote
    const Debug::Holding _holding;
};
