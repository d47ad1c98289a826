// Failures that unwind, and those that end the program.
#pragma once

#include "util/String.h"

#include <source_location>

// Thrown where a failure must unwind: a configuration that cannot be used, a library that cannot be loaded.
class QvError {
public:
    explicit QvError(string message) : _message(std::move(message)) {}

    // The whole message, with its line end.
    const string& explain() const { return _message; }

private:
    string _message;
};

// Logs a broken invariant, with the place in the source that found it, and ends the program.
[[noreturn]] void qvexcept_at(const std::source_location& place, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
#define qvexcept(...) qvexcept_at(std::source_location::current(), __VA_ARGS__)
