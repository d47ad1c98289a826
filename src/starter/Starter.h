// The starter process: from its options to the job manager of its step, and its end.
#pragma once

#include "job/Job.h"
#include "process/QvNetProcess.h"
#include "starter/ProcessTracking.h"
#include "starter/StarterSockets.h"

#include <memory>

namespace starter {

class JobMgr;

// Everything runs on one thread, from the dispatcher. The real user stays root; the effective one is the
// administrator until the job manager has verified the job's owner, and the owner from then on.
class Starter : public QvNetProcess {
public:
    enum ExitCode {
        Done = 0,
        VersionShown = 1,
        NoProtocol = 2,
        ProtocolNotNumeric = 3,
        WrongProtocol = 4,
        Usage = 5,
        InvalidStepId = 6,
        InvalidJob = 7,
        StartdUnreachable = 8,
        WrongCommDirectory = 9,
        VacatedWhileWaiting = 10,
    };

    Starter();
    ~Starter() override;

    const char* myName() const override;
    // Takes the step that the execution daemon sends to a waiting starter.
    void assignJob(Ref<Job> job);
    // Has the execution daemon end what is left of the step, and closes the sockets.
    [[noreturn]] void exit(ExitCode status);

    // Null while there is no step, and for a step of a mode that no job manager serves.
    JobMgr* jobMgr() const { return job_mgr.get(); }
    StarterSockets& sockets() { return _sockets; }
    const ProcessTracking& tracking() const { return _tracking; }

    // 0 for a class without a stanza.
    int niceOfClass(const string& name) const;
    void noteNetworks(const Step& step);

    // Both come with the job. A node of level 0 fetches the whole job of a parallel step.
    int hierarchical_level = -1;
    int number_of_networks = -1;

private:
    void initialize(int argc, char** argv) override;
    string& valueOfOption(const string& option);

    void config() override;
    void init_params() override;
    void init_printer() override;
    string form_logfilename() const override;
    void checkProtocol() const;
    void checkCommDirectory() const;
    void reportCommDirError() const;

    void startThreads() override;
    void processJob(Ref<Job> job);
    void enableOrphanTimer();
    void check_orphan();
    [[noreturn]] void exitUnused();

    static void holdSignals();
    void set_sigs() override;
    void handleSighup() override;
    void handleWithoutJobManager(int signal);

    StarterSockets _sockets{commands};
    ProcessTracking _tracking;
    std::unique_ptr<JobMgr> job_mgr;
    Timer orphan_timer;
    string passed_protocol;
    string qv_freezer_dir;
    string step_id_arg; // the full id; empty until a step is assigned
    string _shortStepId;
    mutable string log_name;
    std::map<string, int> _classNiceValues;
    pid_t startd_pid = 0;
    bool _configured = false;
    bool _recovering = false;
};

inline Starter& theStarter()
{
    return static_cast<Starter&>(*QvNetProcess::theQvNetProcess);
}

} // namespace starter
