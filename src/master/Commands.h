// The requests that the master serves, by topic.
#pragma once

#include "fwork/CommandTable.h"
#include "stream/Address.h"

namespace master {

void addHeartbeatDatagrams(CommandTable& commands);
// What the datagram listener hands over of a datagram from a port that any user can bind.
void dropForgedHeartbeat(const datum& request, const Address& source);
void addFailoverCommands(CommandTable& commands);
void addControlCommands(CommandTable& commands);
void addScheddCommands(CommandTable& commands);
void addCheckpointCommands(CommandTable& commands);
void addMigrationCommands(CommandTable& commands);
void addConfigCommands(CommandTable& commands);

} // namespace master
