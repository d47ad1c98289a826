// The command line of qvrctl.
#pragma once

#include "fwork/CmdParms.h"

#include <optional>

namespace qvrctl {

inline constexpr const char* cmdName = "qvrctl";

struct Options {
    std::optional<string> host;
    bool do_global = false;
    bool silent = false;
    Strings words; // the keyword and its arguments
    Ref<CtlParms> parms = makeRef<CtlParms>();

    // Ends the command after help, and for a line that it cannot use.
    static Options parse(int argc, char** argv);

    const char* keyword() const { return words.front().c_str(); }
    CtlType request() const { return parms->request; }
    bool startsMaster() const { return request() == BOOT || request() == BOOTDRAINED; }
};

void printInvalidInput(const char* given, const char* keyword);

} // namespace qvrctl
