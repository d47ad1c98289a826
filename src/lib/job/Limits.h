// The resource limits of a step.
#pragma once

#include "util/String.h"

#include <array>
#include <climits>

class QvStream;

// The first eleven are the system's own resource numbers.
enum LimitResource : int {
    LIMIT_CPU = 0,
    LIMIT_FILE = 1,
    LIMIT_DATA = 2,
    LIMIT_STACK = 3,
    LIMIT_CORE = 4,
    LIMIT_RSS = 5,
    LIMIT_NPROC = 6,
    LIMIT_NOFILE = 7,
    LIMIT_MEMLOCK = 8,
    LIMIT_AS = 9,
    LIMIT_LOCKS = 10,
    LIMIT_TASK_CPU = 17, // of the whole step
    LIMIT_WALL_CLOCK = 18,
    LIMIT_CKPT_TIME = 19,
};

inline constexpr int ProcessLimitCount = LIMIT_LOCKS + 1;

// A soft and a hard value, in seconds, bytes or units.
struct QvLimit {
    static constexpr long Unset = -1;
    static constexpr long Unlimited = LONG_MAX;

    LimitResource resource = LIMIT_WALL_CLOCK;
    long soft = Unset;
    long hard = Unset;

    // "CPU", "FSIZE", ... "WALL_CLOCK".
    const char* label() const;
    bool isSet() const { return soft != Unset || hard != Unset; }
    // Resource, soft value, hard value.
    bool route(QvStream& stream);
    bool operator==(const QvLimit&) const = default;
};

// One of the limits that the system enforces for each process.
struct ProcessLimit : QvLimit {
    // Applies it to the calling process; a value that is not set stays. After a failure the reason is appended.
    bool set(const char* stepId, const char* program, string& reason) const;
};

// Lowers a soft value that lies above the hard one, and gives an unset one the hard one.
void AdjustSoftLimit64(long hard, long& soft);

// All fourteen limits. On the wire: a count, then those that are set.
class StepLimits {
public:
    StepLimits();

    static bool exists(int resource);
    QvLimit& operator[](LimitResource resource) { return _limits[indexOf(resource)]; }
    const QvLimit& operator[](LimitResource resource) const { return _limits[indexOf(resource)]; }

    bool route(QvStream& stream);
    bool operator==(const StepLimits&) const = default;

private:
    static constexpr int Count = ProcessLimitCount + LIMIT_CKPT_TIME - LIMIT_TASK_CPU + 1;

    static int indexOf(int resource)
    {
        return resource < ProcessLimitCount ? resource : resource - LIMIT_TASK_CPU + ProcessLimitCount;
    }

    std::array<QvLimit, Count> _limits;
};
