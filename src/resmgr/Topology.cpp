// Filing a machine under its four topology numbers.
#include "resmgr/Topology.h"

#include <algorithm>

namespace resmgr {

// Enters the machine's name in the index of each level for which its configuration has a number.
void Topology::file(const QvMachine& machine, const char* caller)
{
    static constexpr const char* LevelNames[Levels] = {"supernode", "segment", "shuffle", "sector"};
    constexpr int None = MachineSettings::NoTopologyNumber;
    const MachineSettings& config = machine.config;
    const int numbers[Levels] = {config.superNode, config.superSegment, config.shuffleSegment, config.sector};

    // A machine with only a shuffle number has three None, fewer than four, so the next test ends
    // the daemon.
    _inUse = std::ranges::count(numbers, None) < Levels;
    if (_inUse && config.superNode == None)
        qvexcept("%s: The super node index for the resmgr machine is -1", caller);
    for (int level = SuperNode; level < Levels; ++level) {
        if (numbers[level] == None)
            continue;
        // A set refuses a name it holds already, so filing a machine again under the same number
        // traces FAILED.
        const bool added = _indexes[level][numbers[level]].insert(machine.name).second;
        dprintfx(Debug::Topology, "RES %s: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
                 LevelNames[level], machine.name.c_str(), added ? "OK" : "FAILED");
    }
}

} // namespace resmgr
