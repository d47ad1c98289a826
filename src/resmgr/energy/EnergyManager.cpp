// The energy coefficients, and the requests that concern energy.
#include "db/ConfigDatabase.h"
#include "db/Tables.h"
#include "db/TxObject.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/power/PowerTransactions.h"

#include <cstdlib>

namespace resmgr {

namespace {

constexpr int NoticeRetries = 2;

// Gives a complete set of coefficients or null. The result is non-null only when the fetch loop
// ended with SqlNoData and at least one row came, and `readCoefficients` takes null to mean that
// energy awareness is off.
Ref<QvCoEfficients> readCoeffsFromDB(int clusterId)
{
    TxObject transaction(DBConnectionPool::Instance());
    if (!transaction.connected()) {
        dprintfx(Debug::Always, "%s: Could not get connection from the connection pool!\n", __func__);
        return nullptr;
    }
    transaction.query<TQVR_EnergyCoEfficients>(SqlCondition().equals("clusterID", long(clusterId)));

    // A new object is filled on each read and shared only once it is complete, so whoever still
    // holds the earlier set sees no change in it.
    Ref<QvCoEfficients> coefficients = makeRef<QvCoEfficients>();
    TQVR_EnergyCoEfficients row;
    SqlStatus status;
    while ((status = transaction.fetch(row)) == SqlSuccess)
        coefficients->values.push_back({double(row.frequency),
                                        {row.power_factor_a, row.power_factor_b, row.power_factor_c, row.power_factor_d,
                                         row.power_factor_e, row.power_factor_f}});
    // SqlNoData is the normal end of the rows. After any other status the rows already read are
    // dropped: three good rows followed by an error give null, not three coefficients.
    if (status != SqlNoData)
        dprintfx(Debug::Progress, "Error: %s: Error occured when reading coefficients records from DB, status=%d.\n",
                 __func__, status);
    else if (coefficients->values.empty())
        dprintfx(Debug::Progress, "Error: %s: No coefficients records are found in DB.\n", __func__);
    else
        return coefficients;
    return nullptr;
}

// Takes the write lock of one machine after another, which is why the caller may hold none of
// them. Machines that are not current, or whose configuration has `startdRunsHere` unset, keep
// their flag.
void set_machines_energy_aware(bool enabled)
{
    for (QvMachine* const machine : QvMachine::all()) {
        const MachineWriteLock hold(*machine);
        if (machine->isCurrent() && machine->config.startdRunsHere)
            machine->changes.update(QV_VarEnergyAwareEnabled, machine->energy.aware, int(enabled));
    }
}

// The energy-aware flag, and after it the coefficients when it is set, are the same for every receiver.
bool putCoefficients(QvStream& stream, const Ref<QvCoEfficients>& coefficients)
{
    // Null puts nothing and counts as success, so both senders can chain the call: the false flag
    // sent before has already told the receiver that no coefficients follow.
    return !coefficients || stream.put(coefficients);
}

// The reply is one record: the flag, the S3 state if this machine has a region, the coefficients
// if the flag is set. Nothing in it marks which parts are there except the flag, so the order and
// the conditions must match what the receiver reads.
class GetEnergyCoEfficientsCommand : public Concurrent<InboundTransAction> {
public:
    bool do_command() override
    {
        // Taken once and used for both the flag and the coefficients. A second call could return
        // another set, or null, after a reconfiguration, and the record would contradict its own
        // flag.
        const Ref<QvCoEfficients> coefficients = theResMgr().energy.coefficients();
        const bool s3 = theResMgr().power.S3_state();
        dprintfx(Debug::Progress, "ResMgr: get coefficients for machine %s!\n", peerName());
        if (!coefficients) {
            dprintfx(Debug::Progress, "%s: energy function is disabled\n", Name);
        } else if (debugOn(Debug::Progress | Debug::Steps)) {
            dprintfx(Debug::Progress | Debug::Steps, "%s: energy function is enabled\n", Name);
            dprintfx(Debug::Progress | Debug::Steps, "%s: dump the energy coeficients\n", Name);
            coefficients->displayCoEfficients();
        }

        if (!stream->skiprecord() || !stream->put(bool(coefficients)))
            return failure("ENERGY:%s: Cannot send hasData for node %s.\n", Name, peerName());
        // The state is sent even when the flag is false; it depends on the region alone.
        if (!QvMachine::local().getMyRegion().empty() && !stream->put(s3))
            return failure("ENERGY:%s: Cannot send s3 state (%d) for node %s.\n", Name, s3, peerName());
        return (putCoefficients(*stream, coefficients) && stream->endofrecord()) ||
               failure("ENERGY:%s: Cannot send end of record for node %s.\n", Name, peerName());
    }

private:
    static constexpr const char* Name = "GetEnergyCoEfficientsCommand";
};

// Deletes tags on request. The answer is the number of tags removed, 0 when none matched, or
// `EnergyTags::Failed`.
class RmDeleteETagCmdInboundTransaction : public Concurrent<InboundTransAction> {
public:
    bool accepts(const Caller& sender) const override { return sender.isVerified(); }

    bool do_command() override
    {
        dprintfx(Debug::Progress, "%s: begin.\n", Name);
        const bool done = deleteTags();
        dprintfx(Debug::Progress, "%s: end.\n", Name);
        return done;
    }

private:
    static constexpr const char* Name = "DeleteEnergyTagCmd";

    bool deleteTags()
    {
        // A peer whose version does not know energy gets no acknowledgement; the command just ends
        // as failed.
        if (!knowsEnergy(stream->getCommonVersion()))
            return false;
        // The fields are read in the order in which they are sent, and all of them before the
        // permission is checked, so that a refusal can still be answered with an acknowledgement.
        TagSelection selection;
        if (!stream->get(selection.user))
            return failure("%s: Error receiving user_name. \n", Name);
        if (!stream->get(selection.jobOrStep))
            return failure("%s: Error receiving job_id. \n", Name);
        if (!stream->get(selection.tag))
            return failure("%s: Error receiving etag_name. \n", Name);
        if (!stream->receiveRecord(selection.deadline))
            return failure("%s: Error receiving deadline. \n", Name);

        // An empty user is left to administrators, because `removeETagsFromDB` then uses the user
        // id that the daemon runs under. Others must name a user for whom they may act.
        if (caller->isAdministrator() || (!selection.user.empty() && caller->mayActAs(selection.user)))
            return send_ack(theResMgr().energy.tags.removeETagsFromDB(selection));
        dprintfx(Debug::Always, "%s: %s may not delete the energy tags of \"%s\".\n", Name, caller->userName().c_str(),
                 visible(selection.user).c_str());
        // The sender sees the same value as for a database error; only the log tells a refusal
        // apart.
        return send_ack(EnergyTags::Failed);
    }
};

class SendEnergyAwareInfoOutboundTransaction : public Concurrent<OutboundTransAction> {
public:
    SendEnergyAwareInfoOutboundTransaction() : Concurrent(EnergyAwareInfoCmd, NoticeRetries) {}

    bool do_command() override
    {
        // A central manager that does not know energy is sent an empty record, and that counts as
        // success.
        if (!centralManagerKnowsEnergy(*stream))
            return stream->endofrecord();
        dprintfx(Debug::Progress, "%s: Forwarding energy aware info to CM\n", Name);
        // Read when the notice is sent, not when it is queued, so a notice that waited through a
        // reconfiguration carries the newer coefficients.
        const Ref<QvCoEfficients> coefficients = theResMgr().energy.coefficients();
        if (!stream->put(bool(coefficients)) || !putCoefficients(*stream, coefficients))
            return failure("Error: %s: Failed to send cluster energy aware info to CM.\n", Name);
        return stream->endofrecord() || failure("Error: %s: Failed to send endofrecord.\n", Name);
    }

private:
    static constexpr const char* Name = "SendEnergyAwareInfoOutboundTransaction";
};

} // namespace

void addEnergyCommands(CommandTable& commands)
{
    commands.add<GetEnergyCoEfficientsCommand>(GetEnergyCoEfficientsCmd, "GetNodeCoEfficients");
    commands.add<RmDeleteETagCmdInboundTransaction>(DeleteEnergyTagCmd, "DeleteEnergyTag");
}

void EnergyManager::configure()
{
    // It is enough that the variable exists; its value is not looked at.
    const long cleanUpInterval = getenv("ENERGYTEST") ? 10 * Second : 60 * Minute;
    // Below one day the interval is 0, in step with `manage_stale_tag`, which then returns without
    // connecting.
    _eng_timer.update_interval(settings().energy.staleTagDays < 1 ? 0 : cleanUpInterval);
    capping.configure(time(nullptr));
}

void EnergyManager::readCoefficients(const char* caller)
{
    const bool configured = settings().fromDatabase();
    const int clusterId = configured ? getDBClusterID() : -1;
    // Stored even when it is -1: `create_db_connection` refuses any id below 1, so the tag
    // operations fail early with a message.
    tags._local_cluster_id = clusterId;
    if (configured && clusterId == -1)
        dprintfx(Debug::Always,
                 "Error: %s: Failed to get clusterID from table TQV_Cluster, all energy aware related DB operations "
                 "will fail.\n",
                 caller);

    const Ref<QvCoEfficients> read = clusterId >= 1 ? readCoeffsFromDB(clusterId) : nullptr;
    if (!read)
        dprintfx(Debug::Progress,
                 configured ? "Warning: %s: Failed to read coefficients from DB, energy aware management will be "
                              "disabled.\n"
                            : "Warning: %s: DB is not configured, energy aware management will be disabled.\n",
                 caller);
    // Machines are touched only when the state switches, not when one set replaces another. This
    // must come before the new set is stored, as `energyAware()` reports the old one, and before
    // `_lock` is held, as `energyAware()` takes it itself.
    if (bool(read) != energyAware())
        set_machines_energy_aware(bool(read));
    // The lock covers only the exchange of the reference; the database and the machines' locks are
    // dealt with before it.
    const MutexLock hold(_lock);
    _coefficients = read;
}

Ref<QvCoEfficients> EnergyManager::coefficients() const
{
    // The lock guards the copying of the reference. The copy keeps its set alive after
    // `readCoefficients` has put another in its place.
    const MutexLock hold(_lock);
    return _coefficients;
}

void EnergyManager::forwardEnergyAwareInfo()
{
    dprintfx(Debug::Progress, "%s: Forwarding energy aware info to central manager daemon.\n", __func__);
    theResMgr().queueCollector(makeRef<SendEnergyAwareInfoOutboundTransaction>());
}

} // namespace resmgr
