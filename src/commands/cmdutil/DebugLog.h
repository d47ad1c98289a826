// Where the programs that run inside a job step write their messages.
#pragma once

// To standard error; or, when QV_COMMAND_DEBUG is set, with the debug lines to the file /tmp/PROGRAM.PID.
void printToStderrOrDebugLog();
