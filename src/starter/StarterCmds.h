// The requests that the starter serves.
#pragma once

class CommandTable;

namespace starter {

void registerCommands(CommandTable& commands);

} // namespace starter
