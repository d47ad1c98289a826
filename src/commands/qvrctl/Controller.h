// Carrying out the request of qvrctl, host by host.
#pragma once

#include "api/ControlCommand.h"
#include "commands/qvrctl/Options.h"
#include "commands/qvrctl/Programs.h"

namespace qvrctl {

// What qvrctl exits with after it has told of a host that it could not serve.
inline constexpr int ErrorsExitCode = 1;

// The configurator's command line for a request; empty for a request that it does not carry.
Strings configuratorCommand(CtlType request);

class Controller {
public:
    Controller(const Options& options, string remoteShell);

    // Gives the command's exit code. Throws QvError.
    int run();

private:
    // Each is false when the host counts as an error.
    bool serve(const string& host);
    bool startMaster(const string& host);
    bool sendControl(const string& host);
    bool execCommand(const string& host, const Strings& command);

    bool startLocalMaster();
    bool startRemoteMaster(const string& host);
    // Tells of a host whose master is not started, and gives false.
    static bool notStarting(const string& host);
    void runMaster(const string& host, const char* option);
    int reconfigureRegisteredHosts();
    void printSent(const string& host) const;

    const Options& _options;
    const RemoteShell _remoteShell;
    const ControlCommand _control;
    const string _masterHost;
};

// The one host that is meant when -g is not given.
string targetHost(const Options& options);

} // namespace qvrctl
