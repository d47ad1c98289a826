// Sizes and wire forms of supercomputer blocks.
#include "job/TorvexBlock.h"

#include "job/StateNames.h"
#include "stream/QvStream.h"

long Shape5D::getNodeCount() const
{
    unsigned long count = 1;
    for (const int size : nodeSizes)
        count *= size;
    return static_cast<long>(count);
}

bool Shape5D::route(QvStream& stream)
{
    return stream.routeAll(nodeSizes, connectivity);
}

const char* enum_to_string(tvx_connectivity_t connectivity)
{
    static constexpr const char* Names[] = {"Torus", "Mesh", "Either", ""};
    return nameAmong(Names, connectivity);
}

bool TorvexBlock::route(QvStream& stream)
{
    return stream.routeAll(name, size, midplanes, ioLinks, corner, subBlockShape);
}
