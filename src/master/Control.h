// What the master orders the daemons of its machine to do.
#pragma once

#include "master/DaemonProcess.h"

namespace master {

void sendDrainCommand(std::initializer_list<daemon_index> receivers);
void sendResumeCommand(std::initializer_list<daemon_index> receivers);

// The first two switch the master's own logging too. Answers whether that was on.
bool enableLogs(bool on);
void enableSavelogs(bool on);
void enableAccounting(bool on);
void enableReservationAccounting(bool on);

} // namespace master
