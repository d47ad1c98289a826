// What the administration file says: machines, machine groups, regions and classes.
#pragma once

#include "config/Values.h"

#include <map>

struct MachineSettings {
    static constexpr int NoTopologyNumber = -1;
    static constexpr int NoLimit = -1;

    bool startdRunsHere = true;
    bool scheddRunsHere = false;
    bool publicSchedd = true;
    bool scheddFenced = false;
    bool submitOnly = false;
    bool reservationPermitted = true;
    bool masterNodeExclusive = false;
    int superNode = NoTopologyNumber;
    int superSegment = NoTopologyNumber;
    int shuffleSegment = NoTopologyNumber;
    int sector = NoTopologyNumber;
    int maxStarters = NoLimit;
    int maxStagingStarters = 0;
    int prestartedStarters = 0;
    double speed = 1;
    string group; // empty for a machine that no group lists
    string region;
    string island;
    string mode = "general";
    string powerPolicy = "off";
    std::vector<int> pools;
    Strings features;
    std::vector<NamedCount> classes;
    std::vector<NamedCount> resources;

    // Throws QvError.
    void store(const ConfigEntries& entries);
    static bool isKeyword(std::string_view keyword);
};

struct GroupSettings {
    string range; // the machine list as it is written
    HostList machines;
    Strings withOwnStanza;
    MachineSettings members;
};

struct RegionSettings {
    string name;
    HostList managers;
};

// A machine has the values of the default stanza, then those of its group, then its own.
struct Administration {
    static constexpr const char* DefaultName = "default";

    MachineSettings defaults;
    std::map<string, MachineSettings> machines;
    std::map<string, GroupSettings> groups;
    std::vector<RegionSettings> regions;
    std::map<string, int> classNiceValues;

    // Throws QvError.
    static Administration parse(const std::vector<Stanza>& stanzas);
};
