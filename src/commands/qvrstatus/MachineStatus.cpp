// From a machine's record to the values and texts of its listings.
#include "commands/qvrstatus/MachineStatus.h"

#include "commands/qvrstatus/Formats.h"

#include <algorithm>
#include <unordered_set>

namespace qvrstatus {

namespace {

// Derives from a machine's record the values and texts that several listings share.
// CreateMachStatusShort() makes the row for a machine, and Name_Comp() orders such rows. The text
// functions read the record itself and return an empty text when there is nothing to show;
// resourceText() also reports through its marks which footnotes are due. Nothing here changes a
// machine, but rows and adapter lists hold pointers into it, so it must outlive them.
constexpr int LongestKeyboardIdle = 9999;

bool isMachineHasIBswitchAdapters(const QvMachine& machine)
{
    // Looks at the machine's own adapters only, not at the members of aggregates.
    return std::ranges::any_of(machine.adapters, [](const QvAdapter& adapter) {
        return adapter.isKindOf(QV_InfiniBandAdapterType) || adapter.isKindOf(QV_InfiniBandAdapterPortType);
    });
}

// A machine with an aggregate adapter reaches the switch through the members of its aggregates alone.
std::vector<const QvAdapter*> switchAdapters(const QvMachine& machine)
{
    const auto isAggregate = [](const QvAdapter& adapter) { return adapter.isKindOf(QV_AggregateAdapterType); };
    const bool aggregated = std::ranges::any_of(machine.adapters, isAggregate);
    std::vector<const QvAdapter*> found;
    const auto addFrom = [&](const std::vector<QvAdapter>& adapters) {
        for (const QvAdapter& adapter : adapters)
            if (adapter.isKindOf(QV_SwitchAdapterType))
                found.push_back(&adapter);
    };
    if (!aggregated)
        addFrom(machine.adapters);
    // Finds nothing if there is no aggregate, so at most one of the two steps adds adapters.
    for (const QvAdapter& adapter : machine.adapters)
        if (isAggregate(adapter))
            addFrom(adapter.members);
    return found;
}

} // namespace

MACH_STATUS_SHORT CreateMachStatusShort(const QvMachine& machine)
{
    const QvMachine::Startd& startd = machine.startd;
    return {
        .machine = &machine,
        .schedd_avail = machine.scheddState != scheddDown,
        .startd_avail = startd.state != QvMachine::Down,
        .schedd_state = scheddStateText(machine.scheddState),
        .startd_state = startdStateText(startd.state, startd.running),
        .jobs_scheduled = machine.schedd->dispatched(),
        .load_avg = std::max(0.0, startd.loadAverage),
        .kbd_idle = std::min(startd.keyboardIdle, LongestKeyboardIdle),
    };
}

bool Name_Comp(const MACH_STATUS_SHORT& left, const MACH_STATUS_SHORT& right)
{
    const auto keyOf = [](const QvMachine& one) {
        return std::tie(one.hardware.architecture, one.hardware.opsys, one.name);
    };
    return keyOf(*left.machine) < keyOf(*right.machine);
}

string resourceText(const QvMachine& machine, ResourceMarks& marks)
{
    const RSetSupportType support = machine.startd.rsetSupport;
    // Under these two kinds of support the entry for the CPUs shows the available CPUs from the
    // particulars and sets no mark.
    const bool bindsCpus = support == RSET_MCM_AFFINITY || support == RSET_CONS_CPUS;
    Strings texts;
    for (const QvResource& resource : machine.resources) {
        if (bindsCpus && equalIgnoringCase(resource.name, "ConsumableCpus")) {
            texts.push_back(resource.name + '(' + machine.particulars->availableCpus + ')');
        } else if (!equalIgnoringCase(resource.name, "RDMA") || !isMachineHasIBswitchAdapters(machine)) {
            texts.push_back(resource.display());
            // Marks are set here but never cleared, so one object can gather them over many
            // machines.
            marks.resources_from_startd |= resource.mark() == QvResource::FromStartdMark;
            marks.resource_generated |= resource.mark() == QvResource::GeneratedMark;
        }
    }
    return join(distinct(texts));
}

string mcmText(const QvMachine& machine, int margin)
{
    Strings lines;
    // Any other support gives an empty text, which DisplayMCMFormat() takes as no MCMs.
    if (machine.startd.rsetSupport == RSET_MCM_AFFINITY)
        for (const string& mcm : machine.particulars->mcms)
            lines.push_back(string().append(margin, ' ') + mcm);
    return join(lines, "\n");
}

string MachineConnectivityInfo(const QvMachine& machine)
{
    // A vector, so that networks keep the order in which they are first met.
    std::vector<std::pair<long, bool>> networks;
    for (const QvAdapter* const adapter : switchAdapters(machine)) {
        auto network = std::ranges::find(networks, adapter->networkId, &std::pair<long, bool>::first);
        // emplace() may move the elements, so the iterator it returns replaces the old one.
        if (network == networks.end())
            network = networks.emplace(network, adapter->networkId, false);
        // One working adapter is enough: two on network 5, of which one is ready with entries,
        // give "5:1".
        network->second |= adapter->connectionEntries > 0 && adapter->connectionStatus == QvAdapter::Ready;
    }
    Strings entries;
    for (const auto& [id, connected] : networks)
        entries.push_back(formatted("%llu:%d", static_cast<unsigned long long>(id), connected));
    return join(entries, ",");
}

Strings distinct(const Strings& texts)
{
    if (texts.size() < 2)
        return texts;
    // The views point into texts, not into once, whose strings may move as it grows.
    std::unordered_set<std::string_view> seen;
    Strings once;
    for (const string& text : texts)
        if (seen.insert(text).second)
            once.push_back(text);
    return once;
}

} // namespace qvrstatus
