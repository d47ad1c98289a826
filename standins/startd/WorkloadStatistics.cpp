// Serving the workload statistics query.
#include "standins/startd/WorkloadStatistics.h"

#include "api/QueryParms.h"
#include "job/Statistics.h"

namespace standin {

namespace {

bool runsHere(const string& stepId)
{
    const MachineReadLock hold(QvMachine::local());
    return contains(QvMachine::local().startd.steps, stepId);
}

} // namespace

void serveWorkloadStatistics(StandIn& daemon)
{
    const Ref<WlmStat> figures = makeRef<WlmStat>();
    daemon.obeys("usage", [=](const Strings& words) { return setAttributes(*figures, words), ""; });
    const auto answer = [=](const Incoming& request) {
        QueryParms parms;
        if (!request.stream.receiveRecord(parms))
            return false;
        const bool known = !parms.steps.empty() && runsHere(parms.steps.front());
        return (!known || request.stream.put(figures)) && request.stream.sendRecord(QV_IntegerType, EndForUser);
    };
    daemon.serves(QueryWlmStatCmd, answer, StandIn::Anyone);
}

} // namespace standin
