// How the stand-in schedd has the stand-in startds run its steps. The system does not use these codes.
#pragma once

namespace standin {

// The body is a level and the job, cut down to one step and to the receiver's task instances. The startd answers
// with JobStatusCmd requests, each a step id and a status; the one with a final state comes when the starter is gone.
inline constexpr int DispatchCmd = 2;

// The body is a step id, an order for the step's starter, an int and a text; the reply is the int 1. The order is
// InitiateExecCmd, CompleteJobCmd, SendMasterPortCmd with port and host, or SignalStarter with the signal.
inline constexpr int StarterOrderCmd = 3;
inline constexpr int SignalStarter = -1;

} // namespace standin
