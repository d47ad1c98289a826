// Making the call of qvr_config, and printing what came of it.
#pragma once

#include "db/ConfigInterface.h"

namespace qvrconfig {

// The exit code after a change that stands while users read the configuration of before.
inline constexpr int ChangeNotCopied = R_CONFIG_COPY_FAILED & 0xFF;

// Gives the command's exit code.
int runRequest(const ConfigRequest& request);
// The command's own words on a failure.
void printFailure(QVR_config_result result);
// For configuration data that the command refuses itself, as qvr_config would: prints why and gives the exit code.
int refuseConfiguration(const QvError& refusal);
// What -d prints for one line of the output.
string describeValue(const string& line);

} // namespace qvrconfig
