// The requests that read the job tables, and the one that sets a step's eligibility time.
#pragma once

#include "job/Job.h"
#include "job/Statistics.h"
#include "resmgr/queries/UserCommand.h"

#include <unordered_set>

namespace resmgr {

// Sends each job that has a selected step, with only those steps.
class QueryJobs : public Query {
public:
    QueryJobs() : Query("QueryJobs", "jobs") {}

    bool enableRoute(Element* element) override;
    const Vector<int>* specificationVector() override;

private:
    bool answer() override;
    void selectAll();
    void selectByIds();
    void selectByFilters();
    void select(const Step& step, Job& job);
    bool route_joblist();

    std::vector<Ref<Job>> _jobs; // in the order of their first selected steps
    std::unordered_set<const Job*> _selectedJobs;
    std::unordered_set<string> step_ids_list;
    bool _sendsAllSteps = false;
};

// Counts steps by state: all together, or for each user, class or group.
class QueryJobQueueSummary : public Query {
public:
    QueryJobQueueSummary() : Query("QueryJobQueueSummary", "job summary") {}

private:
    bool answer() override;
    void sendTotal();
    void sendByName();
    const string* summaryNameOf(const Step& step, const Job& job) const;
};

class JobEligibleInboundTransaction : public Concurrent<InboundTransAction> {
public:
    bool accepts(const Caller& sender) const override { return sender.isAdministrator(); }
    bool do_command() override;
};

} // namespace resmgr
