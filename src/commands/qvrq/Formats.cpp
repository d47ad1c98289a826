// Limits, resources, networks and task instances as texts.
#include "commands/qvrq/Formats.h"

namespace qvrq {

namespace {

// Null for an ordinary value.
const char* limitWord(long value)
{
    return value < 0 ? "undefined" : value == QvLimit::Unlimited ? "unlimited" : nullptr;
}

} // namespace

string FormatTimeLimit(long seconds)
{
    const char* const word = limitWord(seconds);
    return word ? word : formatDuration(seconds) + " (" + seconds + " seconds)";
}

string FormatByteLimit(long bytes)
{
    const char* const word = limitWord(bytes);
    return word ? word : AbbreviatedByteFormat(bytes) + " (" + bytes + " bytes)";
}

string FormatUnitLimit(long units)
{
    const char* const word = limitWord(units);
    return word ? word : string(units);
}

string formatDuration(long seconds)
{
    return formatted("%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

string formatResources(const ResourceReqList& requirements)
{
    string text;
    for (const QvResourceReq& requirement : requirements) {
        const long amount = requirement.amount;
        text += " " + requirement.name + '(' +
                (requirement.isMemory() ? AbbreviatedByteFormat(amount) : string(amount)) + ')';
    }
    return text.strip();
}

string formatIslandTopology(const std::vector<int>& counts)
{
    const int least = counts.empty() ? 0 : counts[0];
    return formatted("island(%d,%d)", least, counts.size() > 1 ? counts[1] : least);
}

string FormatAdapterReqList(const std::vector<AdapterReq>& requests)
{
    constexpr int Longest = 1018;
    Strings texts;
    for (const AdapterReq& request : requests)
        texts.push_back(request.format());
    const string text = join(texts, ",");
    return text.length() > Longest ? text.substr(0, Longest + 1) + "...)" : text;
}

string FormatNetworkUsage(const std::vector<QvNetworkUsage>& usages)
{
    constexpr int LabelWidth = 21;
    string text;
    for (const QvNetworkUsage& usage : usages) {
        if (!text.empty())
            text.append(LabelWidth, ' ');
        text.appendf("%lu(%u,%s,%s,%u,%u,%d,%d,%d),\n", usage.networkId, usage.instances,
                     visible(usage.protocols).c_str(), usage.isUS() ? "US" : "IP", usage.windows, usage.adapterMemory,
                     usage.immediateSendBuffers, usage.collectiveGroups, usage.endPoints);
    }
    return text;
}

string FormatCpuList(const std::vector<CpuUsage>& usages)
{
    string text;
    for (const CpuUsage& usage : usages)
        text += "," + usage.to_string();
    return text;
}

string FormatTaskInstance(const TaskInstance& instance)
{
    constexpr int LongestHost = 48;
    string host = instance.machine.empty() ? "null" : instance.machine.substr(0, instance.machine.find('.'));
    if (host.length() > LongestHost)
        host = host.substr(0, LongestHost - 1) + '-';
    return visible(host) + ':' + instance.id + ':' + FormatCpuList({instance.cpuUsage});
}

} // namespace qvrq
