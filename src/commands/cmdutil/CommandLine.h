// What every command does with its command line. All of these print through the default printer.
#pragma once

// False, after message 2512-297, when an argument holds a character outside the ASCII set.
bool NLS_CommandLineCheck(int argc, char** argv);
// Whether any argument begins with "-?", which getopt cannot tell from a bad option.
bool asksForUsage(int argc, char** argv);
// Message 2512-039.
void printIncompatibility(const char* option, const char* others);
void printVersion();

// The help of -?, -H and -v, for the commands that indent their options by one column.
inline constexpr const char* CommonOptionsHelp = R"( -?  Provides a short usage message.

 -H  Provides extended help information.

 -v  Outputs the name of the command, release number, service level,
     service level date, and operating system used to build the command.

)";
