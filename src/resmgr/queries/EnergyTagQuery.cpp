// Selecting and sending energy tags.
#include "resmgr/queries/EnergyTagQuery.h"

#include "resmgr/ResMgrDaemon.h"

namespace resmgr {

namespace {

constexpr const char* Signature = "virtual void QueryEnergyTags::do_command()";

// Only the first entry of a list counts.
string firstOf(const Strings& list, const char* what)
{
    if (list.empty())
        return {};
    dprintfx(Debug::Progress, "QueryEnergyTags: %s = %s\n", what, visible(list.front()).c_str());
    return list.front();
}

} // namespace

bool QueryEnergyTags::answer()
{
    const TagSelection selected = selection();
    dprintfx(Debug::Progress, "QueryEnergyTags: by %s from %s: start\n", visible(CmdUser).c_str(), peerName());
    const EnergyManager& energy = theResMgr().energy;
    if (!energy.energyAware()) {
        dprintfx(Debug::Always, "Error: %s: Energy aware has been disabled for this cluster.\n", Signature);
        return stream->put(NotEnergyAware) && send_ending_integer();
    }
    const bool sent =
        sendTags(parms.has(QUERY_ALL) ? energy.tags.readAllETagsFromDB() : energy.tags.readETagsFromDB(selected));
    const bool ended = send_ending_integer();
    dprintfx(Debug::Progress, "QueryEnergyTags ends\n");
    return sent && ended;
}

TagSelection QueryEnergyTags::selection() const
{
    TagSelection selected;
    selected.jobOrStep = parms.steps.empty() ? firstOf(parms.jobs, "job id") : firstOf(parms.steps, "job step id");
    selected.user = firstOf(parms.users, "energy tag user");
    selected.tag = firstOf(parms.energyTags, "energy tag");
    return selected;
}

bool QueryEnergyTags::sendTags(const std::vector<Ref<QvEnergyTag>>& tags)
{
    // A count, then the elements.
    if (stream->put(tags))
        return true;
    dprintfx(Debug::Always, "Error: %s: Failed to send energy tag.\n", Signature);
    return failure("Error: %s: Not all energy tags were sent out.\n", Signature);
}

} // namespace resmgr
