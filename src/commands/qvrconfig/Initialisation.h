// qvrconfig -i.
#pragma once

#include "commands/qvrconfig/Options.h"

namespace qvrconfig {

// Loads the database and makes the master configuration file name it, or leaves both as they were. Gives the exit
// code. Throws QvError before anything is changed.
int initialiseDatabase(const Options& options);

} // namespace qvrconfig
