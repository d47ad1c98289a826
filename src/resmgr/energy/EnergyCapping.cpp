// The node energy table and the capping cycle.
#include "resmgr/energy/EnergyCapping.h"

#include "config/Settings.h"
#include "fwork/Mailer.h"
#include "resmgr/energy/Week.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace resmgr {

namespace {

// Adds up the energy of the cluster's nodes by week and warns when the total reaches a cap.
// configure() opens the queue file and restores the week; from then on takeReport() adds what
// machines report, while the timer runs capping_monitor(), which charges suspended and non-compute
// nodes, resets the figures at a week's end, and starts a thread that writes the changed records.
// The table, the list of changes and the running totals are shared under capping_lock, the file
// under _queueLock. A null queue_header means that capping is off, and reports and cycles then
// stop early.
constexpr const char* HeaderName = "_queue_header";
// This row and the header's lie in the table and the queue file among the machines' own, so a loop
// over the records meets them too.
constexpr const char* NonComputeName = "_non_comp_nodes";
constexpr const char* CappingLock = "capping_lock";
constexpr const char* QueueLock = "capping_queue";
// How the trace names the restore, and that of one record.
constexpr const char* ReadName = "int EnergyCappingQueue::readEnergyQueue()";
constexpr const char* RestoreName = "int energyFromQueue(Key_t, datum, time_t)";
// The operations of a walk over the node energy table, as its trace numbers them.
enum engcap_hash_opt { ENGCAP_DISPLAY, ENGCAP_RESET };
// For the trace: every walk and look-up in the table is made with capping_lock held.
constexpr bool LockHeld = true;

// One kilowatt-hour is 1000 W for 3600 s. Records and running totals are in joules, while the
// threshold, the log and the mails are in kWh.
constexpr double JoulesPerKwh = 3600000;
constexpr double Negligible = 1e-7;
// Serves both as the timer's interval and as the length assumed for the first cycle, when
// last_time is still 0.
constexpr long CycleSeconds = 60;
constexpr int MailsPerWeek = 10;

void printNodeData(const string& name, const NodeEnergyData& record)
{
    const void* const address = &record;
    const host_energy& node = record.energy;
    dprintfx(Debug::Progress, "CAP: Dump the node energy data for node:(%s,%p)\n", name.c_str(), address);
    dprintfx(Debug::Progress, "CAP: Time to S3: %ld update Flag: %d m_flag: %d\n", record.s3_st_time,
             record.update_flag, node.m_flag);
    dprintfx(Debug::Progress, "CAP: AC: %f, %f kWh DC: %f\n", node.ac_eng, node.ac_eng / JoulesPerKwh, node.dc_eng);
    dprintfx(Debug::Progress, "CAP: AC ACCU: %f, %f kWh DC ACCU: %f\n", node.ac_eng_accu,
             node.ac_eng_accu / JoulesPerKwh, node.dc_eng_accu);
    dprintfx(Debug::Progress, "CAP: First: %ld Last: %ld Reset: %ld\n", node.first_update_time, node.last_update_time,
             node.reset_time);
    dprintfx(Debug::Progress, "CAP: End Dump(%p)\n", address);
}

void displayHeader(const host_energy* header)
{
    dprintfx(Debug::Progress, "get the header pointer %p\n", static_cast<const void*>(header));
    if (!header)
        return;
    const auto displayTime = [](const char* label, time_t time) {
        dprintfx(Debug::Progress, "[HD] %7s: %ld, %s\n", label, time, NLS_Time_r(time).c_str());
    };
    const auto displayEnergy = [](const char* label, double joules) {
        dprintfx(Debug::Progress, "[HD] %7s: %f, %f kWh\n", label, joules, joules / JoulesPerKwh);
    };
    dprintfx(Debug::Progress, "[HD]    flag: %d, %p\n", header->m_flag, static_cast<const void*>(header));
    displayTime("start", header->first_update_time);
    displayTime("reset", header->reset_time);
    displayTime("update", header->last_update_time);
    displayEnergy("AC", header->ac_eng);
    displayEnergy("DC", header->dc_eng);
    displayEnergy("AC ACCU", header->ac_eng_accu);
    displayEnergy("DC ACCU", header->dc_eng_accu);
}

// The marker may lie in a folder that users can write, so no link on its path is followed and only a plain file of
// root or the administrator counts.
FileDesc openWeekEndMarker(const char* path)
{
    FileDesc file = openPlainFile(path, O_RDONLY, 0, Links::NoneInPath);
    struct stat status {};
    // The check is made on the open descriptor, so it concerns the very file that is read
    // afterwards, even if the path comes to name another one meanwhile.
    if (!file || fstat(file.fd(), &status) != 0)
        return {};
    if (status.st_uid != RootUid && status.st_uid != settings().masterFile.uid)
        errno = EPERM;
    else
        return file;
    return {};
}

// An administrator can end the week by hand, through a file whose first line begins with "yes".
bool isWeekEndMarked()
{
    const char* const path = getenv("CORVAL_ENERGY_CAPPING_WEEKEND");
    if (!path)
        return false;
    FileDesc file = openWeekEndMarker(path);
    char line[100] = {};
    const ssize_t length = file ? file.read(line, sizeof line - 1) : -1;
    if (!file)
        dprintfx(Debug::Progress, "capping_monitor(): [FVT] Can't open file, errno %d\n", errno);
    else if (length <= 0)
        dprintfx(Debug::Progress, "capping_monitor(): [FVT] Can't read data from file, errno %d\n",
                 length < 0 ? errno : 0);
    else {
        if (char* const end = strchr(line, '\n'))
            end[1] = '\0';
        dprintfx(Debug::Progress, "capping_monitor(): [FVT] read %s\n", line);
    }
    // Only the first three characters count: "Yes, please" becomes "Yes" and ends the week, while
    // a failed or empty read leaves an empty string, which does not.
    line[3] = '\0';
    const bool isWeekEnd = equalIgnoringCase(line, "yes");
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
    // The line may sit in the stream's buffer until fclose, so a full disk may show only there.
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
    WriteLock hold(_queueLock, QueueLock);
    const bool wanted = EnergyCappingOn();
    const bool opens = wanted && !capping_queue;
    // A queue already open is kept, so a reconfiguration does not read the file over newer figures
    // in memory; open() runs only while there is no queue.
    const bool on = wanted && (!opens || open(now));
    dprintfx(Debug::Always, on ? "Energy capping is enabled\n" : "Energy capping is disabled\n");
    _eng_mon_timer.update_interval(on ? CycleSeconds * Second : 0);
    if (!wanted)
        cleanUpCappingData();
    // Set after open(), which takes an empty st_time for the first configuration of this daemon.
    // Later calls keep the first time.
    st_time = st_time.value_or(now);
    // gatherS3List() takes machine locks, for which the lock order gives no place beside
    // _queueLock, so that one is let go first.
    hold.release();
    if (opens && on)
        gatherS3List();
}

// Without its file the week's account would not outlive the daemon, so capping waits for a reconfiguration that can
// open it.
bool EnergyCapping::open(time_t now)
{
    const string& directory = settings().energy.queueDirectory;
    const string path = (directory.empty() ? settings().spool : directory) + '/' + EnergyCappingQueue::EnergyQueueName;
    dprintfx(Debug::Progress, "init_params(): capping queue %s\n", path.c_str());
    // emplace() puts a queue there even when the file did not open, so a failure must empty it
    // again, or the next configure() would take capping for open.
    if (!capping_queue.emplace(path).opened()) {
        capping_queue.reset();
        dprintfx(Debug::Always, "ERROR: can't open the energy capping queue file\n");
        return false;
    }

    const WriteLock hold(capping_lock, CappingLock);
    readEnergyQueue(now);
    const bool restored = nodes_energy.contains(HeaderName);
    dprintfx(Debug::Progress,
             restored ? "read energy capping data from the queue\n" : "the energy capping queue is empty\n");
    // From here queue_header points into the table. Later insertions must leave that record where
    // it is, and the pointer has to be set before updateNodeEnergy() below, which adds to the
    // header through it.
    setHeaderPtr(&findNodeEnergy(HeaderName, now).energy);
    if (!restored) {
        resetEngHeader(!st_time, now);
        updateNodeEnergy(NonComputeName, 0, 0, Running, now);
    } else if (!st_time) {
        // The accumulated figures count from the daemon's start.
        for (host_energy* const totals : {queue_header, &findNodeEnergy(NonComputeName, now).energy})
            totals->ac_eng_accu = totals->dc_eng_accu = 0;
    }
    queue_header->first_update_time = st_time.value_or(now);
    return true;
}

void EnergyCapping::readEnergyQueue(time_t now)
{
    dprintfx(Debug::Progress, "%s: Enter.\n", ReadName);
    const time_t start = getStartTimeOfWeek(now);
    dprintfx(Debug::Progress, "scan the energy capping queue\n");
    Strings expired;
    capping_queue->scan([&](const string& name, const host_energy& energy) {
        dprintfx(Debug::Progress, "%s: Enter(%p)\n", RestoreName, static_cast<const void*>(&energy));
        energyFromQueue(name, energy, start, now, expired);
        dprintfx(Debug::Progress, "%s: Leave(%d)\n", RestoreName, 0);
    });
    if (!expired.empty())
        capping_queue->removeExpired(expired);
    dprintfx(Debug::Progress, "%s: Leave(%d).\n", ReadName, 0);
}

void EnergyCapping::energyFromQueue(const string& name, const host_energy& energy, time_t start, time_t now,
                                    Strings& expired)
{
    dprintfx(Debug::Progress, "energyFromQueue: restore %s info from queue\n", name.c_str());
    if (energy.last_update_time <= start) {
        if (name == HeaderName)
            dprintfx(Debug::Progress, "INFO: drop the expired header(%p, %ld)\n", static_cast<const void*>(&energy),
                     energy.last_update_time);
        else
            dprintfx(Debug::Progress, "INFO: drop the expired data(%p, %ld, %s)\n", static_cast<const void*>(&energy),
                     energy.last_update_time, name.c_str());
        expired.push_back(name);
        return;
    }
    const NodeEnergyData& record = updateNodeEnergy(name, energy, now);
    if (name == HeaderName) {
        dprintfx(Debug::Progress, "%s: read header info from queue (%p, %p)\n", RestoreName,
                 static_cast<const void*>(&record), static_cast<const void*>(&record.energy));
        return;
    }
    // The week's total is rebuilt from the single records. The header, which returned above, is
    // itself a total: with nodes at 3 and 2 MJ and a header at 5 MJ, counting it would give 10
    // instead of 5.
    updated_aceng_acc += energy.ac_eng;
    if (energy.m_flag == Suspended)
        addS3Node(name);
    printNodeData(name, record);
}

// The list of suspended nodes is not kept up while capping is off, so it goes too.
void EnergyCapping::cleanUpCappingData()
{
    dprintfx(Debug::Progress, "Clean up the energy capping data\n");
    capping_queue.reset();
    const WriteLock hold(capping_lock, CappingLock);
    dprintfx(Debug::Progress, "begin scan the node energy queue\n");
    for (const auto& entry : nodes_energy)
        dprintfx(Debug::Progress, "clean: key: %s\n", entry.key().c_str());
    nodes_energy.clear();
    // The header was a record of the table just emptied, so the pointer would dangle; null also
    // makes later reports and cycles return early.
    setHeaderPtr(nullptr);
    updated_nodes.clear();
    S3nodelist.clear();
    updated_aceng = updated_aceng_acc = 0;
    // With 0 here, the first cycle after capping is turned on again charges one cycle's length and
    // not the whole time that it was off.
    last_time = 0;
}

NodeEnergyData& EnergyCapping::findNodeEnergy(const string& name, time_t now)
{
    dprintfx(Debug::Progress, "findNodeEnergy(): Enter(%s).\n", name.c_str());
    NodeEnergyData* record = nodes_energy.find(name);
    if (!record)
        record = &nodes_energy.insert(name, NodeEnergyData{.energy{.first_update_time = now}});
    dprintfx(Debug::Progress, "findNodeEnergy(): Leave(%p).\n", static_cast<const void*>(record));
    return *record;
}

NodeEnergyData* EnergyCapping::getNodeEnergy(const string& name)
{
    dprintfx(Debug::Progress, "getNodeEnergy(): Enter(%s,%d)\n", name.c_str(), LockHeld);
    NodeEnergyData* const record = nodes_energy.find(name);
    dprintfx(Debug::Progress, "getNodeEnergy(): Leave(%p)\n", static_cast<const void*>(record));
    return record;
}

// The non-compute nodes add nothing to the cluster's DC energy.
const NodeEnergyData& EnergyCapping::updateNodeEnergy(const string& name, double ac, double dc, NodeState state,
                                                      time_t now)
{
    dprintfx(Debug::Progress, "updateNodeEnergy(): Enter(%s).\n", name.c_str());
    NodeEnergyData& record = findNodeEnergy(name, now);
    // The same AC amount goes to the record, the header, the cycle and the week, so that their
    // sums agree: 300 J for one node raises each of the four by 300. queue_header must not be
    // null.
    record.energy.add(ac, dc, now);
    record.energy.m_flag = state;
    if (state == Suspended)
        record.s3_st_time = now;
    record.update_flag = NodeEnergyData::EnergyAdded;
    updateEngHeader(ac, name == NonComputeName ? 0 : dc, now);
    updated_aceng += ac;
    updated_aceng_acc += ac;
    addNodeToUpdateList(name, record);
    dprintfx(Debug::Progress, "updateNodeEnergy(): Leave(%p).\n", static_cast<const void*>(&record));
    return record;
}

// A record read back from the file.
const NodeEnergyData& EnergyCapping::updateNodeEnergy(const string& name, const host_energy& value, time_t now)
{
    dprintfx(Debug::Progress, "updateNodeEnergy(): Enter(%s, %p).\n", name.c_str(), static_cast<const void*>(&value));
    NodeEnergyData& record = findNodeEnergy(name, now);
    // The stored value is taken whole, and neither the header nor the running totals change here;
    // the header comes back by its own record. Nor is the name put on the list of changes, since
    // the file holds this value already.
    record.energy = value;
    record.update_flag = NodeEnergyData::Replaced;
    dprintfx(Debug::Progress, "updateNodeEnergy(): Leave(%p).\n", static_cast<const void*>(&record));
    return record;
}

void EnergyCapping::setHeaderPtr(host_energy* header)
{
    queue_header = header;
    dprintfx(Debug::Progress, "set pointer header to %p\n", static_cast<const void*>(header));
}

void EnergyCapping::updateEngHeader(double ac, double dc, time_t now)
{
    dprintfx(Debug::Progress, "updateEngHeader:(%p,%f,%f)\n", static_cast<const void*>(queue_header), ac, dc);
    queue_header->add(ac, dc, now);
}

// `all` empties the accumulated figures too.
void EnergyCapping::resetEngHeader(bool all, time_t now)
{
    if (all)
        queue_header->ac_eng_accu = queue_header->dc_eng_accu = 0;
    queue_header->resetValue(now);
    // A restart drops each record whose last update is not later than the start of the week, so
    // the reset itself must count as an update.
    queue_header->last_update_time = now;
    dprintfx(Debug::Progress, "reset energy header value %ld,%d\n", now, all);
}

void EnergyCapping::addNodeToUpdateList(const string& name, NodeEnergyData& record)
{
    // The flag stands in for a search of the list: a node that reports three times between two
    // writings is listed by the first report alone. The writer clears it.
    if (!std::exchange(record.listed, true))
        updated_nodes.push_back(name);
}

void EnergyCapping::takeReport(QvMachine& machine)
{
    QvMachine::Energy& energy = machine.energy;
    // The amounts are set to zero before the test for capping, so that energy reported while it is
    // off is not counted when it comes on, and a second call does not count a report twice.
    const double ac = std::exchange(energy.ac, 0);
    const double dc = std::exchange(energy.dc, 0);
    if (!EnergyCappingOn())
        return;
    dprintfx(Debug::Progress, "startdInfo: capping: %s: AC = %f, DC = %f, eng_flag = %d\n", machine.name.c_str(), ac,
             dc, energy.flag);

    const WriteLock hold(capping_lock, CappingLock);
    displayHeader(queue_header);
    // A working machine reports for itself and must leave the list, or the next cycle would add
    // the standby charge to its own figures.
    if (energy.powerState == PowerWorking && !S3nodelist.empty())
        removeS3Node(machine.name);
    // An infinite or not-a-number amount in either figure makes the sum so too. Added once, it
    // would stay in the header and the week's total and spoil the comparison with the cap.
    if (!queue_header || !std::isfinite(ac + dc))
        return;
    const NodeEnergyData& record = updateNodeEnergy(machine.name, ac, dc, Running, time(nullptr));
    displayHeader(queue_header);
    printNodeData(machine.name, record);
    machine.changes.update(QV_VarMachineACEnergyAccu, energy.weeklyAc, record.energy.ac_eng);
    machine.changes.update(QV_VarMachineDCEnergyAccu, energy.totalAc, record.energy.ac_eng_accu);
}

void EnergyCapping::capping_monitor(time_t now)
{
    const bool marked = isWeekEndMarked();
    WriteLock hold(capping_lock, CappingLock);
    if (!queue_header)
        return;
    const time_t previous = last_time ? last_time : now - CycleSeconds;
    last_time = now;
    dprintfx(Debug::Progress, "capping_monitor: updated energy %f\n", updated_aceng);
    // A clock that was set back gives a negative span, which is charged as 0 seconds rather than
    // taken off the totals.
    const Charges charged = chargeSilentNodes(std::max(now - previous, 0L), now);
    if (!updated_nodes.empty()) // written with the records that changed
        addNodeToUpdateList(HeaderName, *nodes_energy.find(HeaderName));
    const double cycle = updated_aceng;
    displayHeader(queue_header);
    dprintfx(Debug::Progress, "capping_monitor: cycle %f, s3 %f, non %f, updated %f, all acc %f\n", cycle,
             charged.suspended, charged.nonCompute, updated_aceng, updated_aceng_acc);
    dprintfx(Debug::Progress, "capping_monitor: this cycle %f, %f kWh\n", cycle, cycle / JoulesPerKwh);

    // Taken before resetWeek() sets the total to 0, because the log, the test against the cap and
    // the warning need the finished week's figure. 7,200,000 J give 2 kWh.
    const double kwh = updated_aceng_acc / JoulesPerKwh;
    dprintfx(Debug::Progress, "capping_monitor: all accu %f kWh, %f J\n", kwh, updated_aceng_acc);
    const bool weekEnds = marked || weekEndedBetween(previous, now);
    if (weekEnds)
        resetWeek(now);
    // The cycle that ends a week still tests that week's total.
    const bool over = overEnergyLimit(kwh);
    // Counts the cycles over the cap: the first ten send mail, and from the eleventh on the
    // warning goes to the log alone. At a week's end the count was set to 0 just above, so this
    // mail is the new week's first.
    const bool byMail = over && mail_times++ < MailsPerWeek;
    string listed;
    for (const string& name : updated_nodes)
        listed += name + ' ';
    dprintfx(Debug::Progress, "capping_monitor: updated list: %s\n", listed.c_str());
    const bool changed = !updated_nodes.empty();
    updated_aceng = 0;
    dprintfx(Debug::Progress, "capping_monitor: updated size %zu, cycle engrgy %f\n", updated_nodes.size(),
             updated_aceng);
    // The log file, the mail and the thread start come after the release, so a slow disk or mailer
    // does not hold up reports.
    hold.release();

    if (weekEnds)
        writeEnergy2File(now, kwh);
    if (over)
        warn(kwh, byMail);
    // If no thread can be started, or threads are not in use, the names stay in updated_nodes for
    // a later cycle or for shutdown().
    if (changed && Thread::threaded() &&
        Thread::start([this] { EnergyCappingThread(); }, Thread::Unlocked, "EnergyCappingThread"))
        dprintfx(Debug::Always, "Error: can't create the energy thread\n");
}

EnergyCapping::Charges EnergyCapping::chargeSilentNodes(long seconds, time_t now)
{
    dprintfx(Debug::Progress, "capping_monitor: handle S3 nodes(%zu)\n", S3nodelist.size());
    // Watts times seconds give joules: at 5 W and 60 s each suspended node gets 300 J, and 10 of
    // them 3000 J together. The same amount is added as AC and as DC.
    const double standby = seconds * settings().energy.s3NodePower;
    for (const string& node : S3nodelist)
        updateNodeEnergy(node, standby, standby, Suspended, now);

    dprintfx(Debug::Progress, "capping_monitor: handle non-compute nodes\n");
    const double nonCompute = seconds * settings().energy.nonComputePower;
    if (nonCompute > Negligible)
        updateNodeEnergy(NonComputeName, nonCompute, nonCompute, Running, now);
    return {.suspended = double(S3nodelist.size()) * standby, .nonCompute = nonCompute};
}

// Every record is written, or a restart would bring the old week's figures back.
void EnergyCapping::resetWeek(time_t now)
{
    resetEngHeader(false, now);
    updated_aceng_acc = 0;
    dprintfx(Debug::Progress, "begin scan the node energy queue(%d,%d)\n", ENGCAP_RESET, LockHeld);
    for (auto& entry : nodes_energy) {
        dprintfx(Debug::Progress, "scan hash table: key: %s\n", entry.key().c_str());
        entry.value().energy.resetValue(now);
        entry.value().update_flag = NodeEnergyData::Replaced;
        addNodeToUpdateList(entry.key(), entry.value());
    }
    dprintfx(Debug::Progress, "end scan the node energy queue\n");
    mail_times = 0;
}

// Takes the values only once it has the file, so that overlapping writers cannot put older ones over newer.
void EnergyCapping::EnergyCappingThread()
{
    dprintfx(Debug::Progress, "Energy capping handling thread start\n");
    const WriteLock file(_queueLock, QueueLock);
    EnergyRecords batch;
    {
        // Values are copied under capping_lock and stored after it is released, so reports wait
        // for the copying but not for the disk.
        const WriteLock hold(capping_lock, CappingLock);
        for (const string& name : std::exchange(updated_nodes, {}))
            if (NodeEnergyData* const record = getNodeEnergy(name)) {
                batch.emplace_back(name, record->energy);
                record->update_flag = NodeEnergyData::Written;
                // Cleared in the same locked step that empties the list; a record left marked
                // would not be listed, and so not written, again.
                record->listed = false;
            }
    }
    dprintfx(Debug::Progress, "EnergyCappingThread(): size %zu\n", batch.size());
    // The batch is empty when another writer came first or capping was turned off; in the latter
    // case capping_queue holds nothing and must not be used.
    if (!batch.empty() && capping_queue->store(batch))
        for (const auto& [name, energy] : batch)
            dprintfx(Debug::Progress, "EnergyCappingThread(): write %s(%p) data to the queue\n", name.c_str(),
                     static_cast<const void*>(&energy));
    dprintfx(Debug::Progress, "Energy capping handling thread end\n");
}

void EnergyCapping::shutdown()
{
    capping_monitor(time(nullptr));
    // The cycle may have started a writer thread. This call waits on _queueLock if that thread is
    // at work, or else takes the records itself, and the late thread then finds an empty list.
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
    if (const NodeEnergyData* const nonCompute = nodes_energy.find(NonComputeName)) {
        statistics->non_comp_ac = nonCompute->energy.ac_eng;
        statistics->non_comp_accu = nonCompute->energy.ac_eng_accu;
    }
    return statistics;
}

void EnergyCapping::addToS3List(const string& node)
{
    const WriteLock hold(capping_lock, CappingLock);
    addS3Node(node);
}

void EnergyCapping::removeFromS3List(const string& node)
{
    const WriteLock hold(capping_lock, CappingLock);
    removeS3Node(node);
}

int EnergyCapping::addS3Node(const string& node)
{
    // A node listed twice would be charged twice in each cycle, and gatherS3List() can meet nodes
    // that the file has brought back already.
    const int known = contains(S3nodelist, node);
    if (!known)
        S3nodelist.push_back(node);
    dprintfx(Debug::Progress, "addToS3List(): %s,%d\n", node.c_str(), known);
    return known;
}

int EnergyCapping::removeS3Node(const string& node)
{
    const auto found = std::ranges::find(S3nodelist, node);
    const int index = found == S3nodelist.end() ? -1 : int(found - S3nodelist.begin());
    if (index >= 0)
        S3nodelist.erase(found);
    dprintfx(Debug::Progress, "removeFromS3List(): %s,%d\n", node.c_str(), index);
    return index;
}

int EnergyCapping::gatherS3List()
{
    dprintfx(Debug::Progress, "gatherS3List(): Enter.\n");
    int count = 0;
    for (const QvMachine* const machine : QvMachine::all()) {
        // The machine's lock is held while addToS3List() takes capping_lock, which is the order
        // the class prescribes.
        const MachineReadLock hold(*machine);
        if (!machine->isCurrent() || !isSuspended(machine->energy.powerState))
            continue;
        dprintfx(Debug::Progress, "gatherS3List(): %s is in S3 state.\n", machine->name.c_str());
        addToS3List(machine->name);
        // Nodes that were on the list already are counted too.
        ++count;
    }
    dprintfx(Debug::Progress, "gatherS3List(): Leave(%d).\n", count);
    return count;
}

} // namespace resmgr
