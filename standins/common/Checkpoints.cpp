// Checkpoint and migration orders, and their updates.
#include "standins/common/Checkpoints.h"

#include "job/Checkpoint.h"

namespace standin {

namespace {

void callMaster(const string& host, AllCommands command, Request::Conversation conversation)
{
    Request request(command, 0, std::move(conversation));
    if (!sendNow(Destination::master(formFullHostname(host)), request))
        throw QvError("The master did not take the request.\n");
}

template <class Parms, AllCommands Command>
string sendOrder(const Strings& words)
{
    Parms parms;
    if (const std::optional<Account> account = getpwnam_qv(wordAt(words, 1)))
        parms.credential = makeRef<Credential>(*account);
    parms.scheddHost = localHostName();
    setAttributes(parms, {words.begin() + 2, words.end()});
    callMaster(words[0], Command, [&](QvStream& stream) { return stream.sendRecord(parms); });
    return {};
}

string verifyMigration(const Strings& words)
{
    MigrateUpdateData update;
    update.event = MigrateUpdateData::MIGRATE_VERIFY;
    update.stepId = wordAt(words, 1);
    int runs = 0;
    callMaster(words[0], MigrateUpdateCmd,
               [&](QvStream& stream) { return stream.sendRecord(update) && stream.receiveRecord(runs); });
    return string(runs);
}

string onOneLine(const string& text)
{
    return join(linesOf(text), " / ");
}

bool recordCheckpoint(const Incoming& request)
{
    CkptUpdateData update;
    return request.stream.receiveRecord(update) &&
           request.record(update.stepId, string(update.eventName()), update.returnCode, onOneLine(update.errorMsg));
}

bool recordMigration(const Incoming& request)
{
    const Strings events{"READY", "PAUSED", "END", "MESSAGE"};
    MigrateUpdateData update;
    return request.stream.receiveRecord(update) && size_t(update.event) < events.size() &&
           request.record(update.stepId, events[update.event], update.returnCode, update.migrateStatus,
                          onOneLine(update.message));
}

} // namespace

void serveCheckpoints(StandIn& daemon)
{
    daemon.serves(CkptUpdateCmd, recordCheckpoint);
    daemon.serves(MigrateUpdateCmd, recordMigration);
    daemon.obeys("checkpoint", sendOrder<KelvaneCkptParms, CkptOrderCmd>);
    daemon.obeys("migrate", sendOrder<MigrateParms, MigrateOrderCmd>);
    daemon.obeys("verify-migration", verifyMigration);
}

} // namespace standin
