// Texts of the supercomputer family.
#pragma once

#include <string_view>

// Gives the connectivity values and the fixed words for parts and states of the machine. A
// connectivity value is the index of its letter: TVX_MESH, 1, gives "M", while TVX_NAV, 3, lies
// past the end and must not be used as one.
enum tvx_connectivity_t { TVX_TORUS = 0, TVX_MESH = 1, TVX_EITHER = 2, TVX_NAV = 3 };

inline constexpr std::string_view DIMENSION_STRINGS[] = {"A", "B", "C", "D", "E"};
inline constexpr std::string_view MIDPLANE_INUSE_STRINGS[] = {"NotInUse", "AllInUse", "Subdivided"};
inline constexpr std::string_view HARDWARE_STATE_STRINGS[] = {"AVAILABLE", "MISSING", "ERROR", "SERVICE"};
inline constexpr std::string_view NODEBOARD_QUADRANT_STRINGS[] = {"Q1", "Q2", "Q3", "Q4"};
inline constexpr std::string_view PORTS_SETTING_STRINGS[] = {"In", "Out", "Both"};
// By tvx_connectivity_t; TVX_NAV has no letter.
inline constexpr std::string_view CONNECTIVITY_LETTERS[] = {"T", "M", "E"};
inline constexpr std::string_view TVX_NODE_CONFIGURATION_DEFAULT = "KNXDefault";
