// Running programs on this host and, through the remote shell, on others. No local shell is involved.
#pragma once

#include "util/Text.h"

namespace qvrctl {

// The wait status of a program that could not be started.
inline constexpr int NotStarted = -1;

// Waits for the program, and gives its wait status. With `output`, what the program writes to standard output passes on
// as it arrives, and a copy is kept there.
int runHere(Strings words, string* output = nullptr);

class RemoteShell {
public:
    enum Input { NoInput, KeepInput };

    explicit RemoteShell(string program) : rsh_cmd(std::move(program)) {}

    // The command line for the remote shell, which hands the words to a shell on that host.
    Strings lineFor(const string& host, const Strings& words, Input input = NoInput) const;
    // Refuses a host name that the remote shell would take for an option.
    int run(const string& host, const Strings& words, Input input = NoInput, string* output = nullptr) const;

private:
    const string rsh_cmd;
};

} // namespace qvrctl
