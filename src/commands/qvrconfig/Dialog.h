// Questions to the administrator, and the signals that break an initialisation off.
#pragma once

#include "util/FileDesc.h"
#include "util/String.h"

#include <csignal>

namespace qvrconfig {

inline constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGQUIT};

// Unwinds to where the work is taken back.
struct GiveUp {
    int exitCode;
};

// From its construction on, the termination signals take effect only in its operations, as GiveUp{1}.
class Dialog {
public:
    Dialog();

    // Returns after "y". Gives up with 0 after "n", and with 1 when the input ends.
    void confirm(const string& question) const;
    void checkSignals() const;
    // Only tells whether one has come.
    bool interrupted() const;

private:
    char readCharacter() const;

    FileDesc _signals;
};

} // namespace qvrconfig
