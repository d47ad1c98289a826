// The attributes of the checkpoint and migration records.
#include "job/Checkpoint.h"

#include "sdo/Attribute.h"
#include "util/Files.h"

namespace {

// Each record has its own block, and a name without a number is one more than the name before it:
// QV_VarCkptCredential is 59010. A name inserted in the middle would renumber all that follow in
// its block, so a new one belongs at the block's end.
enum : QV_Specification {
    QV_VarCkptStepId = 59001,
    QV_VarCkptRequestingHost,
    QV_VarCkptType,
    QV_VarCkptKelvaneJobId,
    QV_VarCkptDirectory,
    QV_VarCkptScheddHost,
    QV_VarCkptSoftLimitExceeded,
    QV_VarCkptSoftTimeLimit,
    QV_VarCkptHardTimeLimit,
    QV_VarCkptCredential,

    // This block runs from 60001 to 60006. Its explicit start keeps it unmoved when the block
    // above grows.
    QV_VarCkptUpdateStepId = 60001,
    QV_VarCkptUpdateEvent,
    QV_VarCkptUpdateStartTime,
    QV_VarCkptUpdateEndTime,
    QV_VarCkptUpdateReturnCode,
    QV_VarCkptUpdateErrorMsg,

    QV_VarMigrateStepId = 61001,
    QV_VarMigrateKelvaneJobId,
    QV_VarMigrateType,
    QV_VarMigrateForwardMessages,
    QV_VarMigrateSourceHosts,
    QV_VarMigrateTargetHosts,
    QV_VarMigrateScheddHost,
    QV_VarMigrateCredential,

    QV_VarMigrateUpdateStepId = 62001,
    QV_VarMigrateUpdateEvent,
    QV_VarMigrateUpdateReturnCode,
    QV_VarMigrateUpdateMigrateStatus,
    QV_VarMigrateUpdateMessage,
    QV_VarMigrateUpdateSendingProcess,
};

// Count is deduced from the braced list at the call, so a name added there widens the accepted
// range without another change.
template <size_t Count>
const char* nameIn(const char* const (&names)[Count], int value)
{
    // The cast turns a negative value into a very large one, so a single comparison rejects both
    // -1 and a value past the end.
    return static_cast<size_t>(value) < Count ? names[value] : "<unknown>";
}

} // namespace

int getKelvaneCkptTag(const string& directory)
{
    const string name = linkTarget(directory + "/current");
    // Only the ending of the link's target counts: "/x/ckpt_1" gives 1. Any other ending gives -1,
    // as does an empty target or one such as "ckpt_10".
    return name.ends_with("ckpt_0") ? 0 : name.ends_with("ckpt_1") ? 1 : -1;
}

const AttributeTable& KelvaneCkptParms::attributes() const
{
    using Parms = KelvaneCkptParms;
    // The table is built once, at the first call, and shared by all objects. That works because
    // its rows hold pointers to members, not values. The soft and the hard limit are two rows on
    // the one member timeLimit, each with a second pointer that picks the part.
    static const AttributeTable rows = AttributeTable::of<Parms>(
        {
            ATTRIBUTE(QV_VarCkptStepId, &Parms::stepId),
            ATTRIBUTE(QV_VarCkptRequestingHost, &Parms::requestingHost),
            ATTRIBUTE(QV_VarCkptType, &Parms::ckptType),
            ATTRIBUTE(QV_VarCkptKelvaneJobId, &Parms::kelvaneJobId),
            ATTRIBUTE(QV_VarCkptDirectory, &Parms::directory),
            ATTRIBUTE(QV_VarCkptScheddHost, &Parms::scheddHost),
            ATTRIBUTE(QV_VarCkptSoftLimitExceeded, &Parms::softLimitExceeded),
            ATTRIBUTE(QV_VarCkptSoftTimeLimit, &Parms::timeLimit, &QvLimit::soft),
            ATTRIBUTE(QV_VarCkptHardTimeLimit, &Parms::timeLimit, &QvLimit::hard),
            ATTRIBUTE(QV_VarCkptCredential, &Parms::credential),
        },
        &table());
    return rows;
}

const AttributeTable& CkptUpdateData::attributes() const
{
    // Each row ties a number to a member, so a new member stays out of the table until it has both
    // an enumerator and a row. Unlike the two parameter tables, this one is built from its rows
    // alone, without table().
    static const AttributeTable rows = AttributeTable::of<CkptUpdateData>({
        ATTRIBUTE(QV_VarCkptUpdateStepId, &CkptUpdateData::stepId),
        ATTRIBUTE(QV_VarCkptUpdateEvent, &CkptUpdateData::event),
        ATTRIBUTE(QV_VarCkptUpdateStartTime, &CkptUpdateData::startTime),
        ATTRIBUTE(QV_VarCkptUpdateEndTime, &CkptUpdateData::endTime),
        ATTRIBUTE(QV_VarCkptUpdateReturnCode, &CkptUpdateData::returnCode),
        ATTRIBUTE(QV_VarCkptUpdateErrorMsg, &CkptUpdateData::errorMsg),
    });
    return rows;
}

const char* CkptUpdateData::eventName() const
{
    // The event is the position in the list: 2 gives "CKPT_END", and 6 is past the end and gives
    // "<unknown>". The list lasts only for the call, but the names are literals, so the returned
    // pointer stays good.
    return nameIn({"CKPT_REQUEST", "CKPT_START", "CKPT_END", "CKPT_STATUS", "CKPT_START_FAIL", "CKPT_REMOTE"}, event);
}

const AttributeTable& MigrateParms::attributes() const
{
    // The address of table() is passed beside the rows, as for the checkpoint parameters, and the
    // result is likewise shared by all objects of the class.
    static const AttributeTable rows = AttributeTable::of<MigrateParms>(
        {
            ATTRIBUTE(QV_VarMigrateStepId, &MigrateParms::stepId),
            ATTRIBUTE(QV_VarMigrateKelvaneJobId, &MigrateParms::kelvaneJobId),
            ATTRIBUTE(QV_VarMigrateType, &MigrateParms::migrateType),
            ATTRIBUTE(QV_VarMigrateForwardMessages, &MigrateParms::forwardMessages),
            ATTRIBUTE(QV_VarMigrateSourceHosts, &MigrateParms::sourceHosts),
            ATTRIBUTE(QV_VarMigrateTargetHosts, &MigrateParms::targetHosts),
            ATTRIBUTE(QV_VarMigrateScheddHost, &MigrateParms::scheddHost),
            ATTRIBUTE(QV_VarMigrateCredential, &MigrateParms::credential),
        },
        &table());
    return rows;
}

const char* MigrateParms::migrateTypeName() const
{
    // The order of the names fixes their values: 1 gives "MIGRATE_ABORT", so a new name must go at
    // the end. A value of 3 or more, or a negative one, gives "<unknown>".
    return nameIn({"MIGRATE_START", "MIGRATE_ABORT", "MIGRATE_RESUME"}, migrateType);
}

const AttributeTable& MigrateUpdateData::attributes() const
{
    using Data = MigrateUpdateData;
    // These rows use the block from 62001, so the step id has another number here than in the
    // migration's parameters, where it is 61001.
    static const AttributeTable rows = AttributeTable::of<Data>({
        ATTRIBUTE(QV_VarMigrateUpdateStepId, &Data::stepId),
        ATTRIBUTE(QV_VarMigrateUpdateEvent, &Data::event),
        ATTRIBUTE(QV_VarMigrateUpdateReturnCode, &Data::returnCode),
        ATTRIBUTE(QV_VarMigrateUpdateMigrateStatus, &Data::migrateStatus),
        ATTRIBUTE(QV_VarMigrateUpdateMessage, &Data::message),
        ATTRIBUTE(QV_VarMigrateUpdateSendingProcess, &Data::sendingProcess),
    });
    return rows;
}
