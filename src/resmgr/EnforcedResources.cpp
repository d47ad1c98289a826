// The processor count and the three kinds of memory.
#include "resmgr/EnforcedResources.h"

#include <algorithm>

namespace resmgr {

namespace {

// Brings consumable resources in line with the hardware and swap figures of the startd. The ALL
// setting for processors is resolved first; then each enforced resource is set to the smaller of
// the configured and the reported amount. Changes go through setFromStartd, which records them in
// the machine's change list, and a resource that already has the right value is left alone.
constexpr const char* ConsumableCpus = "ConsumableCpus";
constexpr long KilobytesPerMegabyte = 1024;
constexpr int BytesToMegabytes = 20;

void setFromStartd(QvMachine& machine, QvResource& resource, long value)
{
    // The change is made on a copy, so that changes.update receives the old and the new resource
    // side by side.
    QvResource changed = resource;
    changed.initial = changed.available = value;
    changed.flags |= QvResource::QVRES_FLAG_RESOURCES_FROM_STARTD;
    machine.changes.update(QV_VarResourceList, resource, changed);
}

void takeAllCpus(QvMachine& machine)
{
    QvResource* const cpus = machine.getResource(ConsumableCpus);
    if (!cpus || !(cpus->flags & QvResource::QVRES_FLAG_GET_RESOURCES_FROM_STARTD))
        return;
    const int reported = machine.hardware.cpus;
    dprintfx(Debug::Progress,
             "WLM(startdInfo): The ALL reserved word was specified. Setting initial resource value for ConsumableCpus "
             "to %d.\n",
             reported);
    dprintfx(Debug::Progress, "WLM(startdInfo): ConsumableCpus(ALL) initial value= %d , Startd Reported value =%d \n",
             0, reported);
    // Must come before setFromStartd, which copies the resource. It also makes the reported count
    // the limit that limitCpus works with afterwards.
    cpus->configured = reported;
    setFromStartd(machine, *cpus, reported);
}

void limitCpus(QvMachine& machine, QvResource& cpus)
{
    // Configured 8 with 4 processors gives 4. The comparison is unsigned, so a configured -1
    // becomes a huge number and the processor count wins.
    const long limit = std::min<unsigned long>(cpus.configured, machine.hardware.cpus);
    if (limit == cpus.initial)
        return;
    dprintfx(Debug::Progress,
             "WLM(startdInfo): ConsumableCpus current value %ld is different with the actual available value Startd "
             "reported. Resetting to %ld.\n",
             cpus.initial, limit);
    setFromStartd(machine, cpus, limit);
}

// A negative report says that the startd does not know.
void limitMemory(QvMachine& machine, QvResource& memory, long reported)
{
    dprintfx(Debug::Progress, "WLM(startdInfo): %s admin_value=%ld, current_value=%ld, new_value=%ld\n",
             memory.name.c_str(), memory.configured, memory.initial, reported);
    const long limit = std::min(memory.configured, reported);
    // Besides an unknown amount, the test for a negative report catches the -1 with which the two
    // functions below answer an overflow. The resource then keeps its value.
    if (reported < 0 || limit == memory.initial)
        return;
    dprintfx(Debug::Progress,
             "WLM(startdInfo): %s initial value %ld is different with Startd reported value. Resetting to %ld.\n",
             memory.name.c_str(), memory.initial, limit);
    setFromStartd(machine, memory, limit);
}

long virtualMemoryOf(const QvMachine& machine)
{
    const long real = machine.hardware.totalRealMemory;
    if (machine.startd.swapSpace < 1) {
        dprintfx(Debug::Progress, "WLM(startdInfo): total real memory+large page(%ld)\n", real);
        return real;
    }
    // Swap space comes in kilobytes and is added in megabytes: 2097152 becomes 2048, which with
    // 8192 of real memory gives 10240. Less than 1024 kilobytes counts as 0.
    const long swap = machine.startd.swapSpace / KilobytesPerMegabyte;
    dprintfx(Debug::Progress, "WLM(startdInfo): total real memory+large page(%ld) swap space(%ld) \n", real, swap);
    long sum = 0;
    return __builtin_add_overflow(real, swap, &sum) ? -1 : sum;
}

long largePageMemoryOf(const MachineHardware& hardware)
{
    long bytes = 0;
    // The product is in bytes, and the shift by 20 turns it into megabytes: 16 pages of 16777216
    // bytes are 268435456 bytes, or 256.
    return __builtin_mul_overflow(hardware.largePageCount, hardware.largePageSize, &bytes) ? -1
                                                                                           : bytes >> BytesToMegabytes;
}

} // namespace

void adjustResources(QvMachine& machine, const Settings& cluster)
{
    // Done whether or not processors are enforced, and before limitCpus, which reads the
    // configured count set here.
    takeAllCpus(machine);
    // Answers null for a resource that is not enforced as well as for one that the machine lacks,
    // so each caller needs just one test.
    const auto enforced = [&](const char* name) {
        return contains(cluster.enforcedResources, name) ? machine.getResource(name) : nullptr;
    };
    const MachineHardware& hardware = machine.hardware;
    if (QvResource* const cpus = enforced(ConsumableCpus))
        limitCpus(machine, *cpus);
    if (QvResource* const memory = enforced("ConsumableMemory"))
        limitMemory(machine, *memory, cluster.enforceTotalMemory ? hardware.totalRealMemory : hardware.realMemory);
    if (QvResource* const memory = enforced("ConsumableVirtualMemory"))
        limitMemory(machine, *memory, virtualMemoryOf(machine));
    if (QvResource* const memory = enforced("ConsumableLargePageMemory"))
        limitMemory(machine, *memory, largePageMemoryOf(hardware));
}

} // namespace resmgr
