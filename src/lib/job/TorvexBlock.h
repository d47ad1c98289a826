// The part of a supercomputer that a step runs on.
#pragma once

#include "tvx/Torvex.h"
#include "util/Text.h"

#include <array>

class QvStream;

// A block's extent in nodes along the dimensions A to E.
struct Shape5D {
    static constexpr int Dimensions = 5;
    static constexpr int MidplaneDimensions = 4; // A to D
    static constexpr int MidplaneEdge = 4;
    static constexpr int MidplaneNodes = 512;

    std::array<int, Dimensions> nodeSizes{};
    std::array<tvx_connectivity_t, MidplaneDimensions> connectivity{};

    long getNodeCount() const;
    int getNodeSize(int dimension) const { return nodeSizes[dimension]; }
    int getMidplaneSize(int dimension) const { return nodeSizes[dimension] / MidplaneEdge; }
    tvx_connectivity_t getConnectivity(int dimension) const { return connectivity[dimension]; }
    bool isSmall() const { return getNodeCount() < MidplaneNodes; }
    bool isLarge() const { return !isSmall(); }

    bool route(QvStream& stream);
    bool operator==(const Shape5D&) const = default;
};

// "Torus", "Mesh", "Either"; empty for TVX_NAV.
const char* enum_to_string(tvx_connectivity_t connectivity);

struct TorvexBlock {
    string name;
    Shape5D size;
    Strings midplanes;
    Strings ioLinks;
    string corner; // the first node of a step that takes only a part of its block
    Shape5D subBlockShape;

    bool isSubBlock() const { return !corner.empty(); }
    bool route(QvStream& stream);
    bool operator==(const TorvexBlock&) const = default;
};
