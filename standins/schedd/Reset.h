// The stand-in schedd's reset, and what the resource manager sends it afterwards.
#pragma once

#include "standins/common/StandIn.h"

namespace standin {

// Writes down "reset: " and the first job key, or "refused".
void reset(StandIn& schedd);
// Writes down the registrations as "action [id@host:port ...]", and the startds' names and versions.
void takeRegistrationsAndVersions(StandIn& schedd);

} // namespace standin
