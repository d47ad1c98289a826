// What every command does with its command line. All of these print through the default printer.
#pragma once

// False, after message 2512-297, when an argument holds a character outside the ASCII set.
bool NLS_CommandLineCheck(int argc, char** argv);
// Whether any argument begins with "-?", which getopt cannot tell from a bad option.
bool asksForUsage(int argc, char** argv);
// Message 2512-039.
void printIncompatibility(const char* option, const char* others);
void printVersion();
