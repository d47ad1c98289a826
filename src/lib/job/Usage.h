// What processes have used.
#pragma once

#include <sys/resource.h>

class QvStream;

// The system's record, zeroed. On the wire: its eighteen 64-bit words.
struct rusage64 : rusage {
    rusage64() : rusage() {}
    rusage64(const rusage& usage) : rusage(usage) {}

    // Times and counts add up; the resident size keeps its maximum.
    rusage64& operator+=(const rusage64& other);
    bool operator==(const rusage64& other) const;
    bool route(QvStream& stream);
};
