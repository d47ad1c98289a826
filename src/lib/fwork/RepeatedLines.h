// Log lines that any caller can cause at will, held to one a second for each sender and request.
#pragma once

#include "util/Mutex.h"

#include "util/String.h"
#include <map>
#include <optional>

// A user who loops would otherwise push out of the log what an operator needs. Any thread may call it; its own lock
// guards it.
class RepeatedLines {
public:
    // The number of lines of that key held back since its last line, when this one is due; else nothing, and this
    // one is counted. Under the transaction trace every line is due: whoever traces wants to see each request.
    std::optional<int> due(const string& key);
    // What a line that is due adds: the number held back, when there are any.
    static string heldBack(int count);

private:
    struct Last {
        long logged; // milliseconds, on the dispatcher's clock
        int held;
    };

    Mutex _lock;
    std::map<string, Last> _lines;
    long _pruned = 0;
};
