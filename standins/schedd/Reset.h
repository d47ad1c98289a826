// The stand-in schedd's reset, and what the resource manager sends it afterwards.
#pragma once

#include "standins/schedd/JobQueue.h"

namespace standin {

// Writes down "reset: " and the first job key, or "refused".
void reset(StandIn& schedd);
// Writes down the registrations as "action [id@host:port ...]", and the startds' names and versions.
void takeRegistrationsAndVersions(StandIn& schedd, JobQueue& queue);

} // namespace standin
