// The checkpoint product's helper programs, which the master runs for users.
#pragma once

#include "job/Credential.h"
#include "thread/Process.h"

#include <list>
#include <memory>

namespace master {

// One thread runs it; any may signal it.
class MasterUserProcess : public Process {
public:
    using OutputHandler = std::function<void(const string& chunk)>;

    MasterUserProcess(Ref<Credential> credential, const char* program, string stepId)
        : cmdName(program), _id(std::move(stepId)), _credential(std::move(credential))
    {}

    // Its command line, from the directory of the starter program.
    Strings commandLine(const Strings& arguments) const;
    // Runs it as the user, in a process group of its own, to its end. After a failure to start, gives the message,
    // which calls it by this name.
    std::optional<string> run(const Strings& commandLine, const string& name, const OutputHandler& onOutput);
    void signalAsRoot(int signal);

    // After the run.
    int exitCode() const;
    int terminatingSignal() const;
    bool dumpedCore() const;
    string abnormalEndMessage() const;
    const string& errorText() const { return _errors; }

    const string cmdName;
    const string _id; // of the step
    std::atomic<bool> soft_limit_exceeded = false;

private:
    bool initialize() override;
    void exec_failure() override;
    void readToEnd(FileDesc& output, FileDesc& errors, const OutputHandler& onOutput);

    const Ref<Credential> _credential;
    Credential::return_code _userLookUp = Credential::OKAY;
    string _errors;
};

// A helper is in the list for as long as anybody holds it.
class UserProcesses {
public:
    using Helper = std::shared_ptr<MasterUserProcess>;

    Helper add(Ref<Credential> credential, const char* program, const string& stepId);
    // One that runs is preferred to one whose last update is still on its way.
    Helper find(const string& stepId);
    void terminateUserProcesses();

private:
    std::vector<Helper> all();

    Mutex user_process_list_lock;
    std::list<std::weak_ptr<MasterUserProcess>> user_process_list;
};

} // namespace master
