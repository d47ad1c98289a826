// Giving a step its machines, as a scheduler does.
#pragma once

#include "job/Step.h"

// Gives each node as many of the hosts as it takes at most, and the last node the rest.
void placeStep(Step& step, const Strings& hosts);
// Adds the hosts to the node and the step, and makes the node's task instances on them: the master task's one on the
// first host, the others' on every host. Task ids go on from those that the step has.
void placeNode(Step& step, Node& node, const Strings& hosts);
