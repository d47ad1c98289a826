// The files in the log directory in which a master notes who holds a role, for the other programs of its machine.
#pragma once

#include "util/Text.h"

enum class ManagerRole { Central, Resource, Region };

// Empty when there is none: the role's primary holds it.
string readManagerRecord(ManagerRole role);
void writeManagerRecord(ManagerRole role, const string& machine);
void removeManagerRecord(ManagerRole role);
// The candidates in the order in which to try them: the recorded one first.
Strings likelyManagers(ManagerRole role, const Strings& candidates);
