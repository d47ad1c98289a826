// Receiving a job command file, parsing it as the user, and sending the job back.
#include "fwork/TransAction.h"
#include "schedd/QvUserProxy.h"

#include <cerrno>

namespace schedd {

// Receives the file, parses it, sends the daemon a flag and, after Parsed, the job itself. The
// flag goes out in every case, even if no file arrived, so the daemon has an answer to read.
QvUserProxy::ExitCode QvUserProxy::parseUsersJCF()
{
    Ref<Job> job;
    JobFlag flag = NotParsed;
    ExitCode status = JobFileNotReceived;
    {
        // The inner block ends the file's life: it must exist while parseJob reads it by name, and
        // it is removed before the reply is sent.
        TemporaryFile users_jcf("/tmp/qv_proxy_UJCF.", 0700);
        if (receiveUsersJCF(users_jcf, users_jcf.name())) {
            flag = parseJob(users_jcf.name(), job);
            status = flag == Parsed ? Done : JobRefused;
        } else {
            dprintfx(Debug::Always,
                     "(VOZAZE) parseUsersJCF: receiveUsersJCF failed, sending ready_to_receive = 2 to Schedd.\n");
        }
        dprintfx(Debug::Progress, "%s: Removing temporary JCF file %s\n", __PRETTY_FUNCTION__, users_jcf.name());
    }

    dprintfx(Debug::Progress, "%s: Writing ready to send job flag %d to Schedd.\n", __PRETTY_FUNCTION__, flag);
    if (!output_stream.sendRecord(flag)) {
        dprintfx(Debug::Always, "%s: Unable to send ready to receive flag to Schedd for job object.\n",
                 __PRETTY_FUNCTION__);
        return JobNotSent;
    }
    // The job is sent, and the pointer followed, only after Parsed. A refused job keeps its
    // JobRefused status without a sending; a failed sending turns Done into JobNotSent.
    return flag != Parsed || sendJob(*job) ? status : JobNotSent;
}

// Sends the ready flag of 1 only if the temporary file is open. Otherwise nothing is sent here,
// and the caller's job flag is the next record the daemon gets. The close is part of success,
// since it can report a late write error.
bool QvUserProxy::receiveUsersJCF(FileDesc& file, const char* name)
{
    dprintfx(Debug::Progress, "%s: Creating/opening temp file %s.\n", __PRETTY_FUNCTION__, name);
    if (!file)
        return false;
    dprintfx(Debug::Progress, "%s: Writing ready to receive flag %d to Schedd.\n", __PRETTY_FUNCTION__, 1);
    if (!output_stream.sendRecord(1))
        return failure("%s: Unable to send ready to receive flag to Schedd for file %s.\n", __PRETTY_FUNCTION__, name);
    dprintfx(Debug::Progress, "%s: Calling receiveFile.\n", __PRETTY_FUNCTION__);
    return (NetFile(input_stream, file, name).receiveFile() == NetFile::Done && file.close() == 0) ||
           failure("%s: Error receiving file %s. errno = %d\n", __PRETTY_FUNCTION__, name, errno);
}

// The job must be null on entry, because the handler below tells by it which step threw: still
// null means parsing, set means verification. The job may be set after a refusal too, so the
// caller has to go by the returned flag.
QvUserProxy::JobFlag QvUserProxy::parseJob(const char* name, Ref<Job>& job) const
{
    const Submission& submission = _options.submission;
    dprintfx(
        Debug::Progress,
        "(VOZAZE) parseUsersJCF: Calling qvparseM with submit_cwd %s, jobid %d, schedd_host %s, executable_name %s, "
        "remote_submission %d\n",
        visible(submission.submitDirectory).c_str(), submission.jobNumber, submission.scheddHost.c_str(),
        visible(submission.executableName).c_str(), 1);
    try {
        job = qvparseM(name, submission);
        qvparseV(*job);
    } catch (const QvError& error) {
        dprintfx(Debug::Always, "%s\n", visible(stripped(error.explain())).c_str());
        dprintfx(Debug::Always, "(VOZAZE) parseUsersJCF: Error occurred during the %s of the job.\n",
                 job ? "parse verificaion" : "parsing");
        return NotParsed;
    }
    // The edited file must yield as many steps as the original job had. With 3 steps before and 2
    // now, the result is WrongStepCount, even though the file parsed and verified.
    if (job->stepCount() == _options.step_count)
        return Parsed;
    dprintfx(
        Debug::Always,
        "(VOZAZE) parseUsersJCF: The step count %d of the new job object does not match the original step count %d\n",
        job->stepCount(), _options.step_count);
    return WrongStepCount;
}

// The route flag has to be set before the job is routed. The record is ended only if routing
// succeeded, and both must succeed for a true result.
bool QvUserProxy::sendJob(Job& job)
{
    dprintfx(Debug::Progress, "(VOZAZE) Routing job object for job %s back to schedd\n", visible(job.name).c_str());
    output_stream.setRouteFlag({QV_XactAPI, QV_XactSchedd, _options.filter_tx_code});
    const bool sent = job.routeFastPath(output_stream) && output_stream.endofrecord();
    dprintfx(Debug::Progress, "(VOZAZE) Done routing job object for job %s back to schedd\n",
             visible(job.name).c_str());
    return sent;
}

} // namespace schedd
