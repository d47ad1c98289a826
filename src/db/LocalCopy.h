// The configuration of a database server, kept on each machine for its users.
#pragma once

#include "db/DBConnection.h"

// A server keeps places for a login, and users who could read its password could take them all, so users never
// connect to it. Root's processes keep the configuration in a database in a file of root's on each machine instead,
// whose copy users read as they read that of any database in a file. It is brought up to date when it holds another
// change of the configuration than the server. Does nothing for any other connection; empty, or why the copy that
// users read cannot be made.
string keepLocalCopy(DBConnection& server);
