// The line protocol in which the user environment prolog adds variables.
#pragma once

#include "util/String.h"

#include <functional>

namespace starter {

// Takes the prolog's output in any pieces. Each complete line "env NAME=value" gives one variable.
class PrologOutput {
public:
    using Receiver = std::function<void(const string& variable)>;

    // With its line end and one byte to spare.
    static constexpr int LineLimit = 65536;

    explicit PrologOutput(Receiver receiver) : _receiver(std::move(receiver)) {}

    void take(std::string_view bytes);

private:
    void obey(const char* line) const;

    const Receiver _receiver;
    string _line;
};

} // namespace starter
