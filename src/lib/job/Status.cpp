// The attributes, state names and messages of a machine's status.
#include "job/Status.h"

#include "job/StateNames.h"
#include "sdo/Attribute.h"

#include <algorithm>

// Ties a status's members to their specification numbers, names its state, and collects its
// messages and resource usage. The methods take no lock themselves, so the caller must hold the
// step's.
const AttributeTable& Status::attributes() const
{
    static const AttributeTable table = AttributeTable::of<Status>({
        ATTRIBUTE(QV_VarStatusState, &Status::state),
        ATTRIBUTE(QV_VarStatusRememberedState, &Status::rememberedState),
        ATTRIBUTE(QV_VarStatusMessage, &Status::message),
        ATTRIBUTE(QV_VarStatusMessageLevel, &Status::messageLevel),
        ATTRIBUTE(QV_VarStatusExitStatus, &Status::exitStatus),
        ATTRIBUTE(QV_VarStatusStepUsage, &Status::stepUsage),
        ATTRIBUTE(QV_VarStatusStarterUsage, &Status::starterUsage),
    });
    return table;
}

const char* Status::stateName(state_code code)
{
    return nameAmong(StatusStateNames, code);
}

void Status::setMessage(const string& text, msg_level_code level)
{
    // "A" and then "B" give "A\nB"; the first text gets no line break before it.
    if (!message.empty() && !message.ends_with("\n"))
        message += '\n';
    message += text;
    // MSG_INFO after MSG_ERROR leaves MSG_ERROR.
    messageLevel = std::max(messageLevel, level);
}

void Status::setStarterRusage()
{
    // Overwrites the earlier figures, where accumRusage adds.
    getrusage(RUSAGE_SELF, &starterUsage.edit());
}
