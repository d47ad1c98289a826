// What the administration commands have in common.
#pragma once

#include "config/Settings.h"
#include "fwork/Channel.h"

#include <optional>

enum class Verdict {
    Permitted = 0,
    NoConfiguration = -1,
    NoAdministrators = -2,
    NotAdministrator = -3,
    RefusedByDce = -4,
    FileMissing = -8,
};

// Whether the real user may give administration commands under the settings in force. This spares a user the attempt:
// the daemons decide for themselves.
Verdict verifyConfig();
// Both print through the default printer.
void explain(Verdict verdict);
void explainGroupRefusal(const char* mechanism, const char* kindOfGroup);

bool usesZkSec();
// False, after a message, when ZKSEC is enabled and this keyword of it has no value.
bool checkZkSecKeyword(const char* keyword, const string& value);

// The configured machines that run a master, and then those that only the resource manager knows, if it answers.
// Nothing, after a message, when there are none.
std::optional<Strings> getClusterMachineNamesFromResd();

// Gives a daemon that is just starting a second chance, but a silent host only one.
Channel connectPatiently(const Destination& destination);
