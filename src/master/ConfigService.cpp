// Serving the database configuration, and keeping the list of the hosts that use it.
#include "master/ConfigService.h"

#include "db/ConfigDatabase.h"
#include "master/Commands.h"
#include "master/Master.h"

namespace master {

namespace {

// Answers requests about the configuration kept in a database, and has hosts registered and
// deregistered there. Two kinds of background work hang on ConfigService: a thread that compares
// the database with the configuration in force, and a job on _worker that empties a queue of host
// requests. A statistics request waits for a fresh check before it is answered, whereas host
// requests are queued and not waited for. get_db_conf_mtx guards the counters of the checks and
// _registration_lock the queue; neither is held while the database is consulted.
enum Status : int { Accepted = 0, NoDatabase = -1, NoStatistics = -2 };

constexpr int ConnectionAttempts = 5;

// A database that cannot be read has not changed.
void reconfigureIfChanged()
{
    // Without statistics in force there is nothing to compare, so nothing is reconfigured. When
    // getDBTimes gives nothing, value_or compares the statistics in force with themselves, which
    // counts as no change.
    const std::optional<QvConfigDBStats> inForce = configStats();
    if (inForce && (isMasterFileChanged() || *inForce != getDBTimes().value_or(*inForce)))
        theMaster().reconfigCmd();
}

std::unique_ptr<TxObject> openTransaction()
{
    // Without a pool the loop ends at once with null. With a pool that gives no working
    // connection, a pause follows each of the five attempts, so the caller must be able to wait.
    for (int attempt = 1; DBConnectionPool::Instance() && attempt <= ConnectionAttempts; ++attempt) {
        if (auto transaction = std::make_unique<TxObject>(DBConnectionPool::Instance()); transaction->connected())
            return transaction;
        Thread::sleep(Second);
    }
    return nullptr;
}

class ConfigCommand : public Concurrent<InboundTransAction> {
protected:
    static Status databaseStatus(const char* name)
    {
        if (settings().fromDatabase())
            return Accepted;
        dprintfx(Debug::Always, "%s: Corvalle is not configured to use a database.\n", name);
        return NoDatabase;
    }

    // The answer follows only a status of Accepted.
    bool reply(const char* name, Status status, const auto& answer)
    {
        // The status goes first, as it tells the receiver whether an answer follows. For
        // NoDatabase the record holds -1 alone, and endofrecord still closes it.
        if (!stream->put(status))
            return failure("%s: Unable to send acknowledgment to %s.\n", name, peerName());
        return ((status != Accepted || stream->put(answer)) && stream->endofrecord()) ||
               failure("%s: Unable to send data to %s\n", name, peerName());
    }
};

struct QvConfigStatsInboundTx : ConfigCommand {
    bool do_command() override
    {
        constexpr const char* Name = "QvConfigStatsInboundTx";
        dprintfx(Debug::Forwarding, "%s: Received ConfigStats request from machine = %s\n", Name, peerName());
        dprintfx(Debug::Trace, "@@@ ConfigStatsCmd  machine = %s\n", peerName());
        if (settings().fromDatabase())
            theMaster().configService.awaitDatabaseCheck();

        // Read after the wait, because the check may have reconfigured the master and so changed
        // the settings and the statistics.
        Status status = databaseStatus(Name);
        const std::optional<QvConfigDBStats> statistics = configStats();
        if (status == Accepted && !statistics) {
            dprintfx(Debug::Always, "%s: Unable to get QvConfigDBStats object.\n", Name);
            status = NoStatistics;
        } else if (status == Accepted) {
            dprintfx(Debug::Always, "Routing QvConfigDBStats.\n");
        }
        stream->setRouteFlag({QV_XactConfigurator, QV_XactMaster, ConfigStatsCmd});
        return reply(Name, status, statistics.value_or(QvConfigDBStats()));
    }
};

struct InboundRawConfiguratorTransAction : ConfigCommand {
    bool do_command() override
    {
        constexpr const char* Name = "InboundRawConfiguratorTransAction";
        dprintfx(Debug::Trace, "@@@ InboundRawConfiguratorTransAction::do_command\n");
        dprintfx(Debug::Forwarding, "%s: inbound raw trans action from machine %s.\n", Name, peerName());
        const Status status = databaseStatus(Name);
        if (status == Accepted)
            dprintfx(Debug::Forwarding, "%s: Writing count of raw buffers to configurator.\n", Name);
        const bool sent = reply(Name, status, rawConfigBuffers());
        // Registration follows whatever the status or the fate of the reply. It is merely queued,
        // so the command does not wait for the database.
        theMaster().configService.requestHostRegistration(machine->name);
        return sent;
    }
};

struct DeregisterHostCommandIn : InboundTransAction {
    bool do_command() override
    {
        dprintfx(Debug::Trace | Debug::Forwarding, "@@@ DeregisterHostCommandIn::do_command from %s\n", peerName());
        theMaster().configService.requestHostDeregistration(machine->name);
        return true;
    }
};

} // namespace

void addConfigCommands(CommandTable& commands)
{
    commands.add<QvConfigStatsInboundTx>(ConfigStatsCmd, "ConfigStats");
    commands.add<InboundRawConfiguratorTransAction>(RawCfgCmd, "RawCfgCmd");
    commands.add<DeregisterHostCommandIn>(DeregisterHostCmd, "DeregisterHostCmd");
}

void ConfigService::startGetConfigFromDBThread()
{
    // Held across the test and the start, so that two callers cannot start two threads. After a
    // failed start _checking is false, and the next call tries again.
    const MutexLock hold(get_db_conf_mtx);
    if (_checking)
        return;
    const int result =
        Thread::start([this] { getConfigFromDBThread(); }, Thread::Unlocked, "Get configuration from DB");
    if (!(_checking = result == 0))
        dprintfx(Debug::Always, "Cannot start new thread to get configuration from database. rc = %d\n", result);
}

// A reconfiguration may have brought the database in after the start, so the thread is started here too.
void ConfigService::awaitDatabaseCheck()
{
    startGetConfigFromDBThread();
    const BlockingScope waiting;
    const MutexLock hold(get_db_conf_mtx);
    ++db_conf_req_count;
    start_get_db_conf_cnd.signal();
    // A check already under way may have read the database before this call, so it does not count.
    // With _checksBegun at 4 and _checksEnded at 3, wanted is 5: the end of check 4 wakes the
    // caller, who waits on for check 5. If the thread could not be started, the call returns
    // without a check.
    for (const long wanted = _checksBegun + 1; _checking && _checksEnded < wanted;)
        fin_get_db_conf_cnd.wait();
}

void ConfigService::getConfigFromDBThread()
{
    for (;;) {
        {
            const MutexLock hold(get_db_conf_mtx);
            _checksEnded = _checksBegun;
            fin_get_db_conf_cnd.broadcast();
            // Takes all waiting requests at once, so three callers cost one check. The count is
            // cleared and _checksBegun raised under one hold of the lock, so a caller belongs
            // either to this check or to the next.
            while (std::exchange(db_conf_req_count, 0) == 0)
                start_get_db_conf_cnd.wait();
            ++_checksBegun;
        }
        reconfigureIfChanged();
    }
}

void ConfigService::requestHostRegistration(const string& host)
{
    HostProcedure call = HostProcedure::SPQVR_RegisterHost(host, localHostName());
    dprintfx(Debug::Forwarding, "%s: Registering host with \"%s\"\n", __func__, call.statement().c_str());
    queueRegistrationRequest(std::move(call));
}

void ConfigService::requestHostDeregistration(const string& host)
{
    HostProcedure call = HostProcedure::SPQVR_DeregisterHost(host);
    dprintfx(Debug::Forwarding, "%s: Deregistering host with \"%s\"\n", __func__, call.statement().c_str());
    queueRegistrationRequest(std::move(call));
}

void ConfigService::queueRegistrationRequest(HostProcedure request)
{
    const MutexLock hold(_registration_lock);
    _reg_request_queue.push_back(std::move(request));
    // The request that finds the queue empty starts a job, which drains the queue. If A and B come
    // before the job runs, A makes the size 1 and queues it, while B makes it 2 and does not.
    if (_reg_request_queue.size() == 1)
        _worker->enqueue([this] { hostRegistrationThread(); });
}

std::optional<HostProcedure> ConfigService::nextRequest()
{
    const MutexLock hold(_registration_lock);
    if (_reg_request_queue.empty())
        return std::nullopt;
    HostProcedure request = std::move(_reg_request_queue.front());
    _reg_request_queue.pop_front();
    return request;
}

// A request that fails is dropped with its connection, and the rest go on with a new one.
void ConfigService::hostRegistrationThread()
{
    const BlockingScope waiting;
    std::unique_ptr<TxObject> transaction;
    while (const std::optional<HostProcedure> request = nextRequest()) {
        if (!transaction && !(transaction = openTransaction())) {
            dprintfx(Debug::Always, "%1$s: 2544-002 Cannot get a connection from the database connection pool.\n",
                     __func__);
            // Drops the waiting requests along with the one in hand. Were any left, the next
            // request would not make the size 1, and no job would be queued for it.
            const MutexLock hold(_registration_lock);
            return _reg_request_queue.clear();
        }
        SqlStatus status = request->execute(*transaction);
        // Each request is committed by itself, so a later failure does not undo it.
        if (status == SqlSuccess && (status = transaction->commit()) == SqlSuccess)
            continue;
        dprintfx(Debug::Always, "%s: Call to database stored procedure, \"%s\", was not successful. SQL STATUS=%d.\n",
                 __func__, request->statement().c_str(), status);
        transaction->discardConnection();
        transaction.reset();
    }
}

} // namespace master
