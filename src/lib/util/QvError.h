// Failures that unwind, and those that end the program.
#pragma once

#include "util/String.h"

// Thrown where a failure must unwind: a configuration that cannot be used, a library that cannot be loaded.
class QvError {
public:
    explicit QvError(string message) : _message(std::move(message)) {}

    // The whole message, with its line end.
    const string& explain() const { return _message; }

private:
    string _message;
};

// Logs a broken invariant and ends the program.
[[noreturn]] void qvexcept(const char* format, ...) __attribute__((format(printf, 1, 2)));
