// The mail that tells the user that the step has started.
#include "starter/Administrator.h"
#include "starter/JobMgr.h"

namespace starter {

namespace {

string recipientOf(const Step& step)
{
    if (!step.stepVars.options->notifyUser.empty())
        return step.stepVars.options->notifyUser;
    const Job& job = *step.job();
    const string& user = job.clusterInfo->isRemote() ? job.clusterInfo->user : job.credential.uname;
    return job.submitHost.empty() ? user : user + '@' + job.submitHost;
}

} // namespace

void appendField(LocalMailer& mail, const char* label, const string& value)
{
    mail.append_line("%18s %s\n", label, value.c_str());
}

void JobMgr::sendStartupMail() const
{
    LocalMailer mail({recipientOf(the_step)}, the_job->name);
    mail.append_line("\nCorvalle Job Step: %s\n", the_step.name.c_str());
    mail.append_line("Your job step, \"%s\" has started.\n\n", the_step.id.c_str());
    string remark;
    credential().mailMsg(comp_name, remark);
    if (!remark.empty())
        mail.append(remark + '\n');
    mail.append("Starter Information:\n");
    appendField(mail, "Submitted:", formatTime(the_job->queued, "%a %b %e %H:%M:%S %Y"));
    appendField(mail, "Executable:", master_task->taskVars.executable);
    describeStep(mail);

    // The mail command runs as the administrator, so it must not start in the owner's directory or groups.
    restAsAdministrator();
    setCorvalDir();
    mail.send();
    credential().setUserEuid();
}

} // namespace starter
