// The road from a received step to the end of its prologs.
#include "starter/JobMgr.h"

#include "starter/Administrator.h"
#include "starter/Outbound.h"
#include "starter/PrologProcess.h"
#include "starter/Starter.h"
#include "util/SharedFolder.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace starter {

JobMgr::JobMgr(Ref<Job> job)
    : the_job(std::move(job)),
      full_job(the_job),
      the_step(*the_job->getFirstJobStep()),
      master_task(the_step.masterTask()),
      status_file(settings().execute, the_step.id, claimantFor(credential().uid, credential().gid)),
      status_mgr(the_step, status_file, [this](Status& status) { return sendStatus(the_step, status); }),
      env(the_step, &status_file)
{
    const string name = "QV_TVX_SKARN_EXIT_TO";
    if (const string* const variable = env.findUserVar(name)) {
        tv_step_term_to = parseInt(stripped(variable->substr(name.length() + 1))).value_or(0);
        dprintfx(Debug::Daemon, "%s=%d.\n", name.c_str(), tv_step_term_to);
    }
}

Step& JobMgr::fullStep() const
{
    Step* const step = full_job->getStep(the_step.id);
    return step ? *step : the_step;
}

bool JobMgr::stepError(const string& message, Status::state_code state)
{
    dprintfx(Debug::Daemon, "%s Jop step is being terminated (process count = %d).\n", step_id, processCount());
    if (state == Status::STATE_REJECTED && status_mgr.tasksStarted() >= 2)
        state = Status::STATE_VACATED;
    status_mgr.stepTerminated(message, state);
    terminateStep(SIGTERM);
    return false;
}

void JobMgr::runJob()
{
    if (credential().isPrivileged()) {
        stepError(formatted("%s: Cannot run a job for root, uid=%d, gid=%d.\n", comp_name, credential().uid,
                            credential().gid));
        return;
    }
    if (!foldersAreGuarded())
        return;
    // Only the other nodes of a parallel step, and interactive steps, do without a master task.
    if (!the_job->isInteractive() && !masterInstanceOf(the_step) && (master_task || the_step.mode != Step::PARALLEL)) {
        stepError(formatted("%s: The job step has no master task to run on %s.\n", comp_name, localName()));
        return;
    }
    if (!getFullJob())
        return;
    env.initPrologEnv(theStarter().niceOfClass(vars().jobClass));
    env.initTaskEnv();
    if (master_task || theStarter().hierarchical_level == 0) {
        if (!buildHostList())
            return;
        env.initResourceList(host_list);
    }
    runProlog();
}

// A step's run directory, status file and sockets are made in these folders: where other users may move them away
// and put their own in their place, no step can trust its own.
bool JobMgr::foldersAreGuarded()
{
    const Claimant claimant = claimantFor(credential().uid, credential().gid);
    const std::pair<const char*, const string&> folders[] = {{"COMM", settings().comm},
                                                             {"EXECUTE", settings().execute}};
    for (const auto& [keyword, folder] : folders) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0)
            continue;
        if (const string replacer = otherReplacer(folder, status, claimant.owner, claimant); !replacer.empty())
            return stepError(formatted(
                "%s: The job step cannot run on %s: %s = %s (%s, owner %s) lets other users move away what the step "
                "makes there and put their own in its place: %s. %s\n",
                comp_name, localName(), keyword, folder.c_str(), rightsOf(folder, status).c_str(),
                userName(status.st_uid).c_str(), replacer.c_str(), guardingAdvice(status, claimant)));
    }
    return true;
}

bool JobMgr::buildHostList()
{
    dprintfx(Debug::Trace, "JobMgr::buildHostList: Enter\n");
    const Step& step = fullStep();
    size_t instances = 0;
    step.traverseTaskInstances([&](const TaskInstance&) { ++instances; });

    // The master task's instance has no id, and no entry unless it is all there is.
    host_list.assign(std::max<size_t>(instances, 2) - 1, {});
    step.traverseTaskInstances([&](const TaskInstance& instance) {
        if (instance.id >= std::ssize(host_list))
            host_list.resize(instance.id + 1L);
        if (instance.id >= 0 || instances == 1 || step.mode == Step::SERIAL)
            host_list[std::max(instance.id, 0)] = instance.machine;
    });
    dprintfx(Debug::Trace, "JobMgr::buildHostList: Exiting\n");
    return true;
}

void JobMgr::runProlog()
{
    const string& program = settings().jobProlog;
    status_mgr.prologProcessingStarted();
    if (program.empty()) {
        dprintfx(Debug::Always, "%s Prolog not run, no program was specified.\n", step_id);
        return continueSetup();
    }
    dprintfx(Debug::Daemon, "%s Using execle to start prolog, \"%s\".\n", step_id, program.c_str());
    if (const StarterProcess* const process = start(std::make_unique<StarterProcess>(StarterProcess::PROLOG, *this),
                                                    StarterProcess::argumentsFor({program}, env.getPrologEnv())))
        dprintfx(Debug::Always, "%s Prolog program, %s, started (pid=%d process count=%d).\n", step_id, program.c_str(),
                 process->pid(), processCount());
    else
        stepError(cannotFork("prolog"));
}

void JobMgr::continueSetup()
{
    setCkptVars();
    if (the_step.details->taskMigrationInProgress)
        env.setMigrateState();
    if (chdir(settings().execute.c_str()) != 0) {
        stepError(cannotChdir("execute", settings().execute));
        return;
    }
    if (!verifyOwner() || (master_task && !the_job->isInteractive() && !masterSetup()))
        return;
    if (string message;
        !theStarter().sockets().childListenSocket(the_step.id, credential(), the_step.mode == Step::TORVEX, message)) {
        stepError(message);
        return;
    }
    setupTaskProcessAttrs();
    env.initRSetEnv();

    if (!actAsOwner())
        return;
    if (const string message = unauthorizedMessage(); !message.empty()) {
        stepError(message);
        return;
    }
    installCredentials();
    runUeProlog();
}

bool JobMgr::credentialStep(Credential::return_code code, const string& heading)
{
    if (code == Credential::OKAY)
        return true;
    string message = heading;
    credential().errorMsg(code, comp_name, message);
    return stepError(message);
}

bool JobMgr::verifyOwner()
{
    if (!credentialStep(credential().verifyUid(),
                        formatted("%s: Uid cannot be verified on %s.\n", comp_name, localName())) ||
        !credentialStep(credential().verifyGid(),
                        formatted("%s: Gid cannot be verified on %s.\n", comp_name, localName())))
        return false;
    return !credential().isSet(Credential::Perishable) || getCredentials(*the_job, the_step.id) ||
           stepError(formatted("%s: Cannot get user credentials from Schedd.\n", comp_name));
}

// For good: from here on the starter touches the user's files with the user's rights.
bool JobMgr::actAsOwner()
{
    return credentialStep(credential().setUserEuid(),
                          formatted("%s: Unable to set uid for user on %s.\n", comp_name, localName()));
}

// Empty when the credential is good.
string JobMgr::unauthorizedMessage() const
{
    string detail;
    const Credential::return_code code = credential().authorized(detail);
    if (code == Credential::OKAY)
        return {};
    string message = formatted("%1$s: 2512-938 User credentials are not authorized.\n", comp_name);
    credential().errorMsg(code, comp_name, message);
    return message + detail;
}

// The step runs even when this fails.
void JobMgr::installCredentials()
{
    if (const Credential::return_code code = credential().setCredentials()) {
        string message = code == Credential::SET_DCECREDS_FAILED
                             ? formatted("%s: DCE credentials were not set.\n", comp_name)
                             : formatted("%s: Cannot set user credentials.\n", comp_name);
        credential().errorMsg(code, comp_name, message);
        status_mgr.credentialError(message);
    }
    string remark;
    credential().mailMsg(comp_name, remark);
    if (!remark.empty())
        dprintfx(Debug::Always, "%s", remark.c_str());
}

void JobMgr::setupTaskProcessAttrs()
{
    dprintfx(Debug::Progress, "inside setup task process attrs.\n");
    string names;
    for (const TaskInstance* const instance : status_mgr.tasks().all())
        instance->setupRSet(names);
    // A set that the user has defined is not the step's to give back.
    if (the_step.rset->type != RSetReq::RSET_USER_DEFINED)
        status_mgr.rsetAllocated(names);
}

void JobMgr::runUeProlog()
{
    const string& program = settings().jobUserProlog;
    if (!the_step.isUserExitOk()) {
        dprintfx(Debug::Always, "%s User environment prolog not run as not configured on schedd\n", step_id);
        return prologsComplete();
    }
    status_mgr.uePrologProcessingStarted();
    if (program.empty()) {
        dprintfx(Debug::Always, "%s User environment prolog not run, no program was specified.\n", step_id);
        return prologsComplete();
    }

    auto prolog =
        std::make_unique<PrologProcess>(*this, [this](const string& variable) { env.addRecordedUserVar(variable); });
    const FileDesc output = prolog->initPipe();
    if (!output) {
        stepError(formatted("%s: Cannot create pipe for %s. errno=%d [%s]\n", comp_name, prolog->name(), errno,
                            errorText(errno)));
        return;
    }
    ProcessArgs arguments = StarterProcess::argumentsFor({program}, env.getTaskEnv());
    arguments.descriptors[STDOUT_FILENO] = arguments.descriptors[STDERR_FILENO] = output.fd();
    dprintfx(Debug::Daemon, "%s Using setpenv to start user environment prolog, \"%s\", for user %s.\n", step_id,
             program.c_str(), credential().uname.c_str());
    if (const StarterProcess* const process = startAs(credential().uname, std::move(prolog), std::move(arguments)))
        dprintfx(Debug::Always, "%s User environment prolog program, %s, started (pid=%d process count=%d).\n", step_id,
                 program.c_str(), process->pid(), processCount());
    else
        stepError(cannotFork("user environment prolog"));
}

} // namespace starter
