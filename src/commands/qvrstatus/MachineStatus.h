// What the listings show of a machine.
#pragma once

#include "cluster/QvMachine.h"

namespace qvrstatus {

// The records belong to the answer that brought them.
using Machines = std::vector<const QvMachine*>;

// A machine, and the values that are worked out from it.
struct MACH_STATUS_SHORT {
    const QvMachine* machine;
    bool schedd_avail;
    bool startd_avail;
    const char* schedd_state;
    string startd_state;
    int jobs_scheduled;
    double load_avg;
    int kbd_idle;
};

using MachineRows = std::vector<MACH_STATUS_SHORT>;

MACH_STATUS_SHORT CreateMachStatusShort(const QvMachine& machine);
// Whether the left comes first, by architecture, operating system and name.
bool Name_Comp(const MACH_STATUS_SHORT& left, const MACH_STATUS_SHORT& right);

// The marks that resource texts have carried so far. Each has a footnote.
struct ResourceMarks {
    bool resources_from_startd = false;
    bool resource_generated = false;
};

inline constexpr int LongestResourceText = 2048;

string resourceText(const QvMachine& machine, ResourceMarks& marks);
// A line for each MCM; empty for a machine without MCM affinity.
string mcmText(const QvMachine& machine, int margin);
// "network:1" for each switch network that the machine is connected to, and "network:0" for its others.
string MachineConnectivityInfo(const QvMachine& machine);
// Each text once, in the order of first appearance.
Strings distinct(const Strings& texts);

} // namespace qvrstatus
