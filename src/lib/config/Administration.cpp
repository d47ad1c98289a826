// The keywords of each kind of stanza.
#include "config/Administration.h"

#include "config/HostName.h"

#include <algorithm>

namespace {

template <class Visitor>
void forEachMachineKeyword(MachineSettings& to, Visitor keyword)
{
    keyword("startd_runs_here", to.startdRunsHere);
    keyword("schedd_runs_here", to.scheddRunsHere);
    keyword("schedd_public", to.publicSchedd);
    keyword("schedd_fenced", to.scheddFenced);
    keyword("submit_only", to.submitOnly);
    keyword("reservation_permitted", to.reservationPermitted);
    keyword("master_node_exclusive", to.masterNodeExclusive);
    keyword("super_node", to.superNode);
    keyword("super_segment", to.superSegment);
    keyword("shuffle_exchange_segment", to.shuffleSegment);
    keyword("sector", to.sector);
    keyword("max_starters", to.maxStarters);
    keyword("max_dstg_starters", to.maxStagingStarters);
    keyword("prestarted_starters", to.prestartedStarters);
    keyword("speed", to.speed);
    keyword("region", to.region);
    keyword("island", to.island);
    keyword("machine_mode", to.mode);
    keyword("power_management_policy", to.powerPolicy);
    keyword("pool_list", to.pools);
    keyword("feature", to.features);
    keyword("class", to.classes);
    keyword("resources", to.resources);
}

QvError errorIn(const Stanza& stanza, const string& reason)
{
    return ConfigEntry{{}, {}, stanza.place}.error(reason);
}

void addDefaults(Administration& to, const Stanza& stanza)
{
    if (stanza.name == Administration::DefaultName)
        to.defaults.store(stanza.entries);
}

void addGroup(Administration& to, const Stanza& stanza)
{
    GroupSettings group{{}, {}, {}, to.defaults};
    group.members.group = stanza.name;
    storeEntries(stanza.entries, [&](auto keyword) {
        keyword("machine_list", group.machines);
        forEachMachineKeyword(group.members, keyword);
    });
    if (const ConfigEntry* const list = findEntry(stanza.entries, "machine_list"))
        group.range = list->value;
    for (const string& name : group.machines)
        if (!to.machines.emplace(name, group.members).second)
            throw errorIn(stanza, "machine " + name + " is in a group already");
    if (!to.groups.emplace(stanza.name, std::move(group)).second)
        throw errorIn(stanza, "machine group " + stanza.name + " is defined twice");
}

void addMachine(Administration& to, const Stanza& stanza)
{
    if (stanza.name == Administration::DefaultName)
        return;
    auto& [name, machine] = *to.machines.try_emplace(formFullHostname(stanza.name), to.defaults).first;
    machine.store(stanza.entries);
    if (!machine.group.empty())
        to.groups[machine.group].withOwnStanza.push_back(name);
}

void addRegion(Administration& to, const Stanza& stanza)
{
    RegionSettings region{stanza.name, {}};
    storeEntries(stanza.entries, [&](auto keyword) {
        keyword("name", region.name);
        keyword("region_mgr_list", region.managers);
    });
    if (region.managers.empty())
        throw errorIn(stanza, "region " + region.name + " has no region_mgr_list");
    if (std::ranges::find(to.regions, region.name, &RegionSettings::name) != to.regions.end())
        throw errorIn(stanza, "region " + region.name + " is defined twice");
    to.regions.push_back(std::move(region));
}

void addClass(Administration& to, const Stanza& stanza)
{
    int& nice = to.classNiceValues[stanza.name];
    storeEntries(stanza.entries, [&](auto keyword) { keyword("nice", nice); });
}

// In the order in which they build on each other, wherever they stand in the file.
constexpr std::pair<const char*, void (*)(Administration&, const Stanza&)> StanzaKinds[] = {
    {"machine", addDefaults}, {"machine_group", addGroup}, {"machine", addMachine},
    {"region", addRegion},    {"class", addClass},
};

void checkLabel(const Stanza& stanza)
{
    if (std::ranges::none_of(StanzaKinds, [&](const auto& known) { return stanza.kind == known.first; }))
        throw errorIn(stanza, "unknown kind of stanza \"" + stanza.kind + '"');
    if (stanza.name.empty() || stanza.name.view().find_first_of(" \t,[]") != std::string_view::npos)
        throw errorIn(stanza, "a stanza needs one name, not \"" + stanza.name + '"');
}

} // namespace

void MachineSettings::store(const ConfigEntries& entries)
{
    storeEntries(entries, [this](auto keyword) { forEachMachineKeyword(*this, keyword); });
}

bool MachineSettings::isKeyword(std::string_view keyword)
{
    MachineSettings scratch;
    bool known = false;
    forEachMachineKeyword(scratch, [&](std::string_view name, auto&) { known |= equalIgnoringCase(name, keyword); });
    return known;
}

Administration Administration::parse(const std::vector<Stanza>& stanzas)
{
    std::ranges::for_each(stanzas, checkLabel);

    Administration parsed;
    for (const auto& [kind, add] : StanzaKinds)
        for (const Stanza& stanza : stanzas)
            if (stanza.kind == kind)
                add(parsed, stanza);
    return parsed;
}
