// The version line.
#include "process/Version.h"

#include "stream/NetRecordStream.h"

// Pads the program name to sixteen columns, so the fields of different programs line up.
string versionLine(const char* program)
{
    return formatted("%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program, ProductVersion, "rel1s001", "2026/12/26",
                     "Linux x86_64", ProtocolVersion);
}
