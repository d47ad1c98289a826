// The stand-in schedd's jobs, and the events that keep the resource manager's tables in step with them.
#pragma once

#include "api/common/RmEvent.h"
#include "job/JobCommandFile.h"
#include "standins/common/StandIn.h"

namespace standin {

// Orders, where a file is a job command file that may use the scheduler's keywords:
//   submit FILE [TEXT]     queues a job to be run, and prints its id. The control command sends the file's text,
//                          read with its user's rights. Any user may submit: her file is a user's, and the job hers.
//   report FILE            the same for a job that is only listed, in whatever state the file gives
//   update FILE            replaces the steps of the job whose job_number the file gives
//   state STEP NAME [CODE] changes a step's state, and sets its completion code
//   eligible STEP TIME     sets a step's eligibility time
//   move JOB HOST          names another scheduler as the job's manager
//   delete JOB
//   resend                 sends all jobs again
//   jobs                   prints each step's id and state
// The control lock guards the table. Events are encoded on other threads, so whoever changes a step holds its lock.
class JobQueue {
public:
    explicit JobQueue(StandIn& daemon) : _daemon(daemon) {}

    void obeyOrders();

    // In the order of submission.
    const std::vector<Ref<Job>>& jobs() const { return _jobs; }
    // Null when there is none.
    Step* findStep(const string& stepId) const;

    // Each of these tells the resource manager.
    void changeState(Step& step, Step::state_code state, int completionCode = 0);
    void reportStep(Step& step) { send(makeRef<UpdateStepRmEvent>(&step)); }
    void remove(const string& jobId);
    void reportAll();

    // Called with each job that is to be run, after it has been reported.
    std::function<void(Job& job)> onSubmitted;

private:
    Submission submission(std::optional<Account> owner) const;
    Ref<Job> parse(const string& path) const;
    Ref<Job> parse(const string& text, const string& fileName, std::optional<Account> owner) const;
    Job& add(Ref<Job> job);
    void update(const string& path);
    void move(const string& jobId, const string& host);
    string describe() const;
    Step& stepNamed(const string& stepId) const;
    void send(Ref<RmEvent> event);

    StandIn& _daemon;
    std::vector<Ref<Job>> _jobs;
    int _lastNumber = 0;
};

} // namespace standin
