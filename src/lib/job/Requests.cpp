// The texts and wire forms of a step's requests.
#include "job/Requests.h"

#include "job/StateNames.h"
#include "stream/QvStream.h"
#include "util/Text.h"

// Compares, prints and streams the requests of a step. Names of resources match in any case. Each
// route() serves both sending and receiving, so the order of its arguments is the wire format and
// must be the same at both ends.
bool QvResourceReq::isMemory() const
{
    return equalIgnoringCase(name, ConsumableMemory) || equalIgnoringCase(name, ConsumableVirtualMemory) ||
           equalIgnoringCase(name, ConsumableLargePageMemory);
}

bool QvResourceReq::route(QvStream& stream)
{
    return stream.routeAll(name, amount);
}

long amountOf(const ResourceReqList& requirements, std::string_view name)
{
    // The first match counts, and later duplicates are ignored. A result of 0 can mean a missing
    // name or an amount of 0.
    for (const QvResourceReq& requirement : requirements)
        if (equalIgnoringCase(requirement.name, name))
            return requirement.amount;
    return 0;
}

string AdapterReq::format() const
{
    // The printed rcxtblks is a sum: 4 blocks and a bulkTransfer of 1 show as 5.
    return formatted("(%s,%s,%s,%s,%s,instances=%d,rcxtblks=%ld)", name.c_str(), protocol.c_str(),
                     subsystem == US ? "US" : "IP", nameAmong(SharingWords, sharing), nameAmong(LevelWords, commLevel),
                     instances, static_cast<long>(rcxtBlocks) + bulkTransfer);
}

bool AdapterReq::route(QvStream& stream)
{
    return stream.routeAll(name, protocol, subsystem, sharing, commLevel, instances, rcxtBlocks, bulkTransfer);
}

bool QvNetworkUsage::route(QvStream& stream)
{
    return stream.routeAll(networkId, instances, protocols, subsystem, windows, adapterMemory, immediateSendBuffers,
                           collectiveGroups, endPoints);
}

string PCoreReq::to_string() const
{
    // Gives the form that readTaskAffinity reads, such as core(4), or an empty string without a
    // unit.
    return unit == Nothing ? string() : formatted("%s(%d)", unit == Core ? "core" : "cpu", count);
}

bool PCoreReq::route(QvStream& stream)
{
    return stream.routeAll(unit, count, cpusPerCore, parallelThreads);
}

bool RSetReq::route(QvStream& stream)
{
    return stream.routeAll(type, name, memoryOption, adapterOption, taskOption, cores);
}

const char* enum_to_string(RSetReq::Type type)
{
    // Must follow the order of the enum. readRSet compares against these names, so changing one
    // changes what a job file may say.
    static constexpr const char* Names[] = {"RSET_MCM_AFFINITY", "RSET_CONS_CPUS", "RSET_USER_DEFINED", "RSET_NONE"};
    return nameAmong(Names, type);
}

const char* enum_to_string(RSetReq::AffinityOption_t option)
{
    return nameAmong(RSetReq::OptionNames, option);
}

string CpuUsage::to_string() const
{
    return join(cpus, ",");
}

bool CpuUsage::route(QvStream& stream)
{
    return stream.route(cpus);
}
