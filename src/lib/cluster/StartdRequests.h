// The requests of startd verification and drain confirmation. Each body is a count and that many host names.
#pragma once

#include "fwork/Verification.h"

// To a region manager; a null table gives the form for one startd, which names nobody.
Ref<OutboundTransAction> verifyStartdsRequest(const Ref<HostTable>& startds);
Ref<OutboundTransAction> confirmDrainRequest(const Ref<HostTable>& startds);
// The same, and an int is read back.
Ref<OutboundTransAction> startdVerifyAck(const Ref<HostTable>& startds);
// The startds that ask for verification: from a region manager to the resource manager, and from there to a schedd.
Ref<OutboundTransAction> forwardStartdVerify(const Ref<HostTable>& startds);

void queueVerifyCommandsToStartds(const HostTable& startds);
void queueConfirmDrainCommandsToStartds(const HostTable& startds);

// Reads the names that follow a count. Null, and logged under the caller's name, when one is missing. The table's
// reference carries the caller's name; `asRead`, when given, gets every name as it came, ", " between them.
Ref<HostTable> receiveHostNames(QvStream& stream, int count, const char* caller, string* asRead = nullptr);
