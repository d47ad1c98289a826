// The set-up of a command.
#pragma once

#include "config/QvConfig.h"

// A command reads the settings when it starts, and the stanzas only when it asks for them. Both throw QvError.
class ApiProcess {
public:
    static void create();
    static const Administration& administration();
};
