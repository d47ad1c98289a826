// The cluster toolkit's remote power command.
#pragma once

#include "cluster/QvMachine.h"

#include <map>

namespace resmgr {

enum PowerOperation : int { POWER_SUSPEND = 0, POWER_WAKE = 1 };

// The table never frees a machine.
using Machines = std::vector<QvMachine*>;

struct PowerResult {
    // By the names that were asked for: each node's state, or why it was not switched.
    std::map<string, string> messages;
    // The output of a command that failed as a whole.
    std::optional<string> zanvil_failed;
};

// Reads lines of "host: message". After a failure, the first such line must name one of the nodes.
PowerResult parseCmdResult(const Strings& nodes, const string& output, bool failed);
// Whether a line such as "zanvil 2.8.1" names a version that can suspend nodes.
bool isRecentVersion(const string& line);

// The operations run it as root, without a shell, and block until it ends.
class PowerCommand {
public:
    // Finds the command, and tells whether it can suspend nodes. Called once, before the others.
    bool check_zanvil();
    // `caller` names the trace line of each command.
    PowerResult GetPowerState(const Strings& nodes, const char* caller) const;
    // The messages are those of the nodes that failed.
    PowerResult ChangePowerState(const Strings& nodes, PowerOperation operation) const;

private:
    string ZANVIL = "zanvil";
};

} // namespace resmgr
