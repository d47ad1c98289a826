// The machines by their place in the interconnect.
#pragma once

#include "cluster/QvMachine.h"

#include <array>
#include <map>
#include <set>

namespace resmgr {

// A machine stays in a set once it is filed, whatever later configurations say. The configuration lock guards it.
class Topology {
public:
    enum Level { SuperNode, SuperSegment, ShuffleSegment, Sector, Levels };
    using Index = std::map<int, std::set<string>>;

    // Ends the daemon, under the caller's name, for a machine that has some number but no super node.
    void file(const QvMachine& machine, const char* caller);

    const Index& index(Level level) const { return _indexes[level]; }
    // Whether the machine filed last had any number.
    bool isInUse() const { return _inUse; }

private:
    std::array<Index, Levels> _indexes;
    bool _inUse = false;
};

} // namespace resmgr
