// The requests that the master serves, by topic.
#pragma once

#include "fwork/CommandTable.h"

namespace master {

void addHeartbeatDatagrams(CommandTable& commands);
void addFailoverCommands(CommandTable& commands);
void addControlCommands(CommandTable& commands);
void addScheddCommands(CommandTable& commands);
void addCheckpointCommands(CommandTable& commands);
void addMigrationCommands(CommandTable& commands);
void addConfigCommands(CommandTable& commands);

} // namespace master
