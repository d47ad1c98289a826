// The node energy table and the capping cycle.
#include "resmgr/energy/EnergyCapping.h"

#include "config/Settings.h"
#include "fwork/Mailer.h"
#include "resmgr/energy/Week.h"
#include "util/Files.h"

#include <cmath>
#include <cstdlib>

namespace resmgr {

namespace {

constexpr const char* HeaderName = "_queue_header";
constexpr const char* NonComputeName = "_non_comp_nodes";
constexpr const char* CappingLock = "capping_lock";
constexpr const char* QueueLock = "capping_queue";

constexpr double JoulesPerKwh = 3600000;
constexpr double Negligible = 1e-7;
constexpr long CycleSeconds = 60;
constexpr int MailsPerWeek = 10;

void printNodeData(const string& name, const host_energy& node)
{
    const void* const address = &node;
    dprintfx(Debug::Progress,
             "CAP: Dump the node energy data for node:(%s,%p)\n"
             "CAP: AC: %f, %f kWh DC: %f\n"
             "CAP: AC ACCU: %f, %f kWh DC ACCU: %f\n"
             "CAP: First: %ld Last: %ld Reset: %ld\n"
             "CAP: End Dump(%p)\n",
             name.c_str(), address, node.ac_eng, node.ac_eng / JoulesPerKwh, node.dc_eng, node.ac_eng_accu,
             node.ac_eng_accu / JoulesPerKwh, node.dc_eng_accu, node.first_update_time, node.last_update_time,
             node.reset_time, address);
}

void displayHeader(const host_energy& header)
{
    const auto displayTime = [](const char* label, time_t time) {
        dprintfx(Debug::Progress, "[HD] %7s: %ld, %s\n", label, time, NLS_Time_r(time).c_str());
    };
    const auto displayEnergy = [](const char* label, double joules) {
        dprintfx(Debug::Progress, "[HD] %7s: %f, %f kWh\n", label, joules, joules / JoulesPerKwh);
    };
    dprintfx(Debug::Progress, "[HD]    flag: %d, %p\n", header.m_flag, static_cast<const void*>(&header));
    displayTime("start", header.first_update_time);
    displayTime("reset", header.reset_time);
    displayTime("update", header.last_update_time);
    displayEnergy("AC", header.ac_eng);
    displayEnergy("DC", header.dc_eng);
    displayEnergy("AC ACCU", header.ac_eng_accu);
    displayEnergy("DC ACCU", header.dc_eng_accu);
}

// An administrator can end the week by hand, through a file that begins with "yes".
bool isWeekEndMarked()
{
    const char* const path = getenv("CORVAL_ENERGY_CAPPING_WEEKEND");
    if (!path)
        return false;
    const std::optional<string> marker = readFile(path);
    if (marker)
        dprintfx(Debug::Progress, "capping_monitor(): [FVT] read %s\n", marker->substr(0, 3).c_str());
    else
        dprintfx(Debug::Progress, "capping_monitor(): [FVT] Can't open file, errno %d\n", errno);
    const bool isWeekEnd = marker && equalIgnoringCase(marker->substr(0, 3), "yes");
    dprintfx(Debug::Progress, "capping_monitor(): [FVT] isWeekEnd %d\n", isWeekEnd);
    return isWeekEnd;
}

void writeEnergy2File(time_t now, double kwh)
{
    const char* const path = settings().energy.logFile.c_str();
    dprintfx(Debug::Progress, "writeEnergy2File: save energy %f to file %s\n", kwh, path);
    FILE* const file = fopen(path, "ae");
    if (file)
        fprintf(file, "%s %.2f kWh\n", formatTime(now, "%m/%d/%Y %H:%M:%S ").c_str(), kwh);
    if (!file || fclose(file) != 0)
        dprintfx(Debug::Always, "ERROR: Can't write the energy log file %s: %s\n", path, errorText(errno));
}

bool overEnergyLimit(double kwh)
{
    const double threshold = settings().energy.cappingThreshold;
    dprintfx(Debug::Progress, "energy check: thres %f, accu %f, rc %d\n", threshold, kwh, kwh >= threshold);
    return kwh >= threshold;
}

void warn(double kwh, bool byMail)
{
    const string text =
        formatted("WARN: The cluster consumed %10.2f kWh energy, greater than the threshold %10.2f kWh\n", kwh,
                  settings().energy.cappingThreshold);
    dprintfx(Debug::Always, "%s\n", text.c_str());
    if (byMail)
        LocalMailer(settings().administrators, "Energy Capping Exceed").append(text).send();
}

} // namespace

bool EnergyCapping::EnergyCappingOn()
{
    return settings().energy.cappingThreshold > Negligible && !settings().energy.logFile.empty();
}

void EnergyCapping::configure(time_t now)
{
    const bool on = EnergyCappingOn();
    dprintfx(Debug::Always, on ? "Energy capping is enabled\n" : "Energy capping is disabled\n");
    _eng_mon_timer.update_interval(on ? CycleSeconds * Second : 0);

    WriteLock hold(_queueLock, QueueLock);
    const bool opens = on && !capping_queue;
    if (opens)
        open(now);
    else if (!on)
        cleanUpCappingData();
    st_time = st_time.value_or(now);
    hold.release();
    if (opens)
        gatherS3List();
}

void EnergyCapping::open(time_t now)
{
    const string& directory = settings().energy.queueDirectory;
    const string path = (directory.empty() ? settings().spool : directory) + '/' + EnergyCappingQueue::EnergyQueueName;
    dprintfx(Debug::Progress, "init_params(): capping queue %s\n", path.c_str());
    capping_queue.emplace(path);

    const WriteLock hold(capping_lock, CappingLock);
    readEnergyQueue(now);
    const bool restored = nodes_energy.contains(HeaderName);
    dprintfx(Debug::Progress,
             restored ? "read energy capping data from the queue\n" : "the energy capping queue is empty\n");
    queue_header = &findNodeEnergy(HeaderName, now);
    queue_header->first_update_time = st_time.value_or(now);
    if (!restored) {
        queue_header->resetValue(now);
        updateNodeEnergy(NonComputeName, 0, 0, Running, now);
    } else if (!st_time) {
        // The accumulated figures count from the daemon's start.
        for (host_energy* const totals : {queue_header, &findNodeEnergy(NonComputeName, now)})
            totals->ac_eng_accu = totals->dc_eng_accu = 0;
    }
}

void EnergyCapping::readEnergyQueue(time_t now)
{
    const time_t start = getStartTimeOfWeek(now);
    dprintfx(Debug::Progress, "getStartTimeOfWeek(): %ld, %s\n", start, NLS_Time_r(start).c_str());
    dprintfx(Debug::Progress, "scan the energy capping queue\n");
    Strings expired;
    for (const auto& [name, energy] : capping_queue->scan()) {
        if (energy.last_update_time <= start) {
            if (name == HeaderName)
                dprintfx(Debug::Progress, "INFO: drop the expired header(%p, %ld)\n", static_cast<const void*>(&energy),
                         energy.last_update_time);
            else
                dprintfx(Debug::Progress, "INFO: drop the expired data(%p, %ld, %s)\n",
                         static_cast<const void*>(&energy), energy.last_update_time, name.c_str());
            expired.push_back(name);
            continue;
        }
        dprintfx(Debug::Progress, "energyFromQueue: restore %s info from queue\n", name.c_str());
        nodes_energy[name] = energy;
        if (name != HeaderName)
            updated_aceng_acc += energy.ac_eng;
        if (energy.m_flag == Suspended)
            S3nodelist.insert(name);
    }
    if (!expired.empty())
        capping_queue->removeExpired(expired);
}

// The list of suspended nodes is not kept up while capping is off, so it goes too.
void EnergyCapping::cleanUpCappingData()
{
    dprintfx(Debug::Progress, "Clean up the energy capping data\n");
    capping_queue.reset();
    const WriteLock hold(capping_lock, CappingLock);
    queue_header = nullptr;
    nodes_energy.clear();
    updated_nodes.clear();
    S3nodelist.clear();
    updated_aceng_acc = 0;
    last_time = 0;
}

host_energy& EnergyCapping::findNodeEnergy(const string& name, time_t now)
{
    return nodes_energy.try_emplace(name, host_energy{.first_update_time = now}).first->second;
}

// The non-compute nodes add nothing to the cluster's DC energy.
const host_energy& EnergyCapping::updateNodeEnergy(const string& name, double ac, double dc, NodeState state,
                                                   time_t now)
{
    host_energy& node = findNodeEnergy(name, now);
    node.add(ac, dc, now);
    node.m_flag = state;
    queue_header->add(ac, name == NonComputeName ? 0 : dc, now);
    updated_aceng_acc += ac;
    updated_nodes.insert(name);
    return node;
}

void EnergyCapping::takeReport(QvMachine& machine)
{
    QvMachine::Energy& energy = machine.energy;
    const double ac = std::exchange(energy.ac, 0);
    const double dc = std::exchange(energy.dc, 0);
    if (!EnergyCappingOn())
        return;
    dprintfx(Debug::Progress, "startdInfo: capping: %s: AC = %f, DC = %f, eng_flag = %d\n", machine.name.c_str(), ac,
             dc, energy.flag);

    const WriteLock hold(capping_lock, CappingLock);
    if (energy.powerState == PowerWorking)
        S3nodelist.erase(machine.name);
    if (!queue_header || !std::isfinite(ac + dc))
        return;
    const host_energy& node = updateNodeEnergy(machine.name, ac, dc, Running, time(nullptr));
    printNodeData(machine.name, node);
    machine.changes.update(QV_VarMachineACEnergyAccu, energy.weeklyAc, node.ac_eng);
    machine.changes.update(QV_VarMachineDCEnergyAccu, energy.totalAc, node.ac_eng_accu);
}

void EnergyCapping::capping_monitor(time_t now)
{
    const bool marked = isWeekEndMarked();
    WriteLock hold(capping_lock, CappingLock);
    if (!queue_header)
        return;
    const time_t previous = last_time ? last_time : now - CycleSeconds;
    last_time = now;
    chargeSilentNodes(std::max(now - previous, 0L), now);
    displayHeader(*queue_header);

    const double kwh = updated_aceng_acc / JoulesPerKwh;
    dprintfx(Debug::Progress, "capping_monitor: all accu %f kWh, %f J\n", kwh, updated_aceng_acc);
    const bool weekEnds = marked || weekEndedBetween(previous, now);
    if (weekEnds)
        resetWeek(now);
    // The cycle that ends a week still tests that week's total.
    const bool over = overEnergyLimit(kwh);
    const bool byMail = over && mail_times++ < MailsPerWeek;
    dprintfx(Debug::Progress, "capping_monitor: updated list: %s \n", join(updated_nodes).c_str());
    const bool changed = !updated_nodes.empty();
    hold.release();

    if (weekEnds)
        writeEnergy2File(now, kwh);
    if (over)
        warn(kwh, byMail);
    if (changed && Thread::threaded() &&
        Thread::start([this] { EnergyCappingThread(); }, Thread::Unlocked, "EnergyCappingThread"))
        dprintfx(Debug::Always, "Error: can't create the energy thread\n");
}

void EnergyCapping::chargeSilentNodes(long seconds, time_t now)
{
    dprintfx(Debug::Progress, "capping_monitor: handle S3 nodes(%zu)\n", S3nodelist.size());
    const double standby = seconds * settings().energy.s3NodePower;
    for (const string& node : S3nodelist)
        updateNodeEnergy(node, standby, standby, Suspended, now);

    dprintfx(Debug::Progress, "capping_monitor: handle non-compute nodes\n");
    const double nonCompute = seconds * settings().energy.nonComputePower;
    if (nonCompute > Negligible)
        updateNodeEnergy(NonComputeName, nonCompute, nonCompute, Running, now);
}

// Every record is written, or a restart would bring the old week's figures back.
void EnergyCapping::resetWeek(time_t now)
{
    for (auto& [name, energy] : nodes_energy) {
        energy.resetValue(now);
        updated_nodes.insert(name);
    }
    queue_header->last_update_time = now;
    updated_aceng_acc = 0;
    mail_times = 0;
}

// Takes the values only once it has the file, so that overlapping writers cannot put older ones over newer.
void EnergyCapping::EnergyCappingThread()
{
    const WriteLock file(_queueLock, QueueLock);
    EnergyRecords batch;
    {
        const WriteLock hold(capping_lock, CappingLock);
        if (updated_nodes.empty())
            return;
        for (const string& name : std::exchange(updated_nodes, {}))
            batch[name] = nodes_energy[name];
        batch[HeaderName] = *queue_header;
    }
    dprintfx(Debug::Progress, "EnergyCappingThread(): size %zu\n", batch.size());
    capping_queue->store(batch);
}

void EnergyCapping::shutdown()
{
    capping_monitor(time(nullptr));
    EnergyCappingThread();
}

Ref<QvEngCappingStats> EnergyCapping::statistics() const
{
    const ReadLock hold(capping_lock, CappingLock);
    if (!queue_header)
        return nullptr;
    Ref<QvEngCappingStats> statistics = makeRef<QvEngCappingStats>();
    statistics->ac = queue_header->ac_eng;
    statistics->ac_accu = queue_header->ac_eng_accu;
    statistics->start_time = queue_header->first_update_time;
    statistics->reset_time = queue_header->reset_time;
    statistics->energy_val = settings().energy.cappingThreshold;
    if (const auto nonCompute = nodes_energy.find(NonComputeName); nonCompute != nodes_energy.end()) {
        statistics->non_comp_ac = nonCompute->second.ac_eng;
        statistics->non_comp_accu = nonCompute->second.ac_eng_accu;
    }
    return statistics;
}

void EnergyCapping::addToS3List(const string& node)
{
    const WriteLock hold(capping_lock, CappingLock);
    const bool known = !S3nodelist.insert(node).second;
    dprintfx(Debug::Progress, "addToS3List(): %s,%d\n", node.c_str(), known);
}

void EnergyCapping::removeFromS3List(const string& node)
{
    const WriteLock hold(capping_lock, CappingLock);
    const bool known = S3nodelist.erase(node);
    dprintfx(Debug::Progress, "removeFromS3List(): %s,%d\n", node.c_str(), known ? 0 : -1);
}

void EnergyCapping::gatherS3List()
{
    for (const QvMachine* const machine : QvMachine::all()) {
        const MachineReadLock hold(*machine);
        if (!machine->isCurrent() || !isSuspended(machine->energy.powerState))
            continue;
        dprintfx(Debug::Progress, "gatherS3List(): %s is in S3 state.\n", machine->name.c_str());
        addToS3List(machine->name);
    }
}

} // namespace resmgr
