// The one spelling of a machine's name that all programs use.
#pragma once

#include "util/Text.h"

// In lower case, and with this machine's domain when it has none of its own. No name service is asked about it.
string formFullHostname(const string& name);
const string& localHostName();
// "n[08-10]" stands for n08, n09 and n10. Nothing when the brackets cannot be read.
std::optional<Strings> expandHostRange(const string& range);
