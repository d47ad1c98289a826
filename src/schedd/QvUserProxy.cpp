// The user proxy's two stages.
#include "schedd/QvUserProxy.h"

#include "job/UserProgram.h"
#include "process/ApiProcess.h"

#include <cerrno>

namespace schedd {

namespace {

constexpr const char* DebugVariable = "QV_COMMAND_DEBUG";

// Empty when the configuration can be read.
string readConfiguration()
{
    try {
        ApiProcess::create();
        return {};
    } catch (const QvError& error) {
        return error.explain();
    }
}

// Empty when the process has become the user.
string takeOn(Credential& credential)
{
    const char* const program = dprintf_command();
    const char* const host = localHostName().c_str();
    string why;
    const auto failed = [&](Credential::return_code code) {
        credential.errorMsg(code, program, why);
        return code != Credential::OKAY;
    };
    if (failed(credential.verifyUid()) || failed(credential.setUserEuid()))
        return formatted("%s: 2539-871 Cannot set the uid for the specified user on %s. %s\n", program, host,
                         why.c_str());
    if (failed(credential.setCredentials()))
        return formatted("%s: 2539-872 Cannot set the user credentials. %s\n", program, why.c_str());
    if (failed(credential.setGroups()))
        return formatted("%s: 2539-873 Cannot set the groups for the specified user on %s. %s\n", program, host,
                         why.c_str());
    if (failed(credential.setProcessCredentials()))
        return formatted("%s: 2539-874 Cannot set the process credentials for the specified user on %s. %s\n", program,
                         host, why.c_str());
    return {};
}

} // namespace

void QvUserProxy::run()
{
    if (_options.has(ProxyOptions::BecomeUser)) {
        const string message = becomeUser();
        dprintfx(Debug::Always, "(VOZAZE) %s: %s\n", __PRETTY_FUNCTION__, visible(stripped(message)).c_str());
        if (!output_stream.sendRecord(0, message))
            dprintfx(Debug::Always, "%s: Unable to send not-ready-to-read flag to Schedd.\n", __PRETTY_FUNCTION__);
        exitProxy(NotReady);
    }
    beginLog(" qvuserproxy(-f) ", getenv(DebugVariable));
    divertLog();
    const ExitCode status = work();
    dprintfx(Debug::Progress, "Calling exit\n");
    exitProxy(status);
}

string QvUserProxy::becomeUser()
{
    const string configurationProblem = readConfiguration();
    beginLog(" qvuserproxy(-i) ", settings().userProxyDebug);
    dprintfx(Debug::Progress, "Reading user credential from stdin.\n");
    Credential credential;
    if (!input_stream.receiveRecord(credential))
        return formatted("%s: 2539-870 Cannot read the user credentials from the Schedd.\n", dprintf_command());
    if (const string problem = configurationProblem.empty() ? takeOn(credential) : configurationProblem;
        !problem.empty())
        return problem;

    Strings environment{UserEnvironmentMarker};
    if (!settings().userProxyDebug.empty())
        environment.push_back(string(DebugVariable) + '=' + settings().userProxyDebug);
    const Strings arguments{settings().bin + "/qvuserproxy", "-f", _options.taskWord()};
    dprintfx(Debug::Progress, "%s: Arguments to setpenv, argv[0] = %s, argv[1] = %s, argv[2] = %s.\n",
             __PRETTY_FUNCTION__, arguments[0].c_str(), arguments[1].c_str(), arguments[2].c_str());
    qvsetpenv(credential.uname, credential.passwordEntry(), environment, arguments);
    return formatted("%s: 2539-875 The exec of %s failed, errno = %d (%s).\n", dprintf_command(), arguments[0].c_str(),
                     errno, errorText(errno));
}

QvUserProxy::ExitCode QvUserProxy::work()
{
    dprintfx(Debug::Progress, "(VOZAZE) %s: Writing ready flag to Schedd.\n", __PRETTY_FUNCTION__);
    if (!output_stream.sendRecord(1)) {
        dprintfx(Debug::Always, "%s: Unable to send ready-to-read flag to Schedd.\n", __PRETTY_FUNCTION__);
        return ReadyNotSent;
    }
    if (const ExitCode status = _options.has(ProxyOptions::Parse) ? parseUsersJCF() : Done) {
        dprintfx(Debug::Always, "(VOZAZE) %s: parseUsersJCF failed, rc = %d.\n", __PRETTY_FUNCTION__, status);
        return status;
    }
    return _options.has(ProxyOptions::Read | ProxyOptions::Write | ProxyOptions::Delete) ? transferFiles() : Done;
}

} // namespace schedd
