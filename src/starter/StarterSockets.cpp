// Naming and opening the sockets, and the protocol of the base socket.
#include "starter/StarterSockets.h"

#include "fwork/ConnectionShares.h"
#include "job/Credential.h"
#include "starter/Administrator.h"
#include "starter/Messages.h"
#include "stream/Identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace starter {

namespace {

constexpr mode_t OwnerOnly = 0700;
constexpr mode_t Everybody = 0777;
constexpr long BaseSocketPatience = 10 * Second;
// Users must not take the descriptors that orders, the epilogs and the last report need.
constexpr int MostConnections = 256;

struct Ownership {
    uid_t uid;
    gid_t gid;
};

Ownership administrators()
{
    return {administratorUid(), administratorGid()};
}

bool open(ListenInfo& listener, const string& name, Ownership owner, string& message,
          ListenInfo::Acceptor acceptor = {}, ListenInfo::AcceptFailure failed = {})
{
    const string path = settings().comm + "/." + name;
    const EffectiveUser root(RootUid);
    if (listener.openUnix(path, OwnerOnly, std::move(acceptor), std::move(failed), claimantFor(owner.uid, owner.gid)))
        return true;
    message = cannotListen(path);
    return false;
}

// As the owner, who can change the mode of nothing but what is theirs. The message is logged as the step's error.
bool openToEverybody(ListenInfo& listener, uid_t owner, string& message)
{
    if (const EffectiveUser acting(owner);
        fchmodat(AT_FDCWD, listener.path().c_str(), Everybody, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    message = formatted("%1$s: 2539-483 Cannot perform chmod on input socket %2$s. errno = %3$d\n", comp_name,
                        listener.path().c_str(), errno);
    const EffectiveUser root(RootUid);
    listener.close();
    return false;
}

bool passesDescriptor(int command)
{
    return command == PassOpenSocketCmd || command == SpawnParallelTaskManagerCmd ||
           command == SpawnMpichParallelTaskCmd || command == SpawnSSHDCmd;
}

} // namespace

StarterSockets::StarterSockets(const CommandTable& commands)
    : _startd(commands, StartdSocket),
      _child(commands, ChildSocket),
      _torvex(commands, TorvexSocket),
      _base(commands, BaseSocket),
      _master(commands, MasterPort)
{
    for (ListenInfo* const listener : {&_child, &_torvex, &_master})
        listener->acceptOnlyBelow(MostConnections);
}

bool StarterSockets::enableUnixConnection(string& message)
{
    return open(_startd, string(getpid()) + "_startd_sun", administrators(), message);
}

bool StarterSockets::enableBaseUnixSocket(DescriptorReceiver receiver, string& message)
{
    _receiver = std::move(receiver);
    // A failed accept leaves the socket open: opening it afresh would drop the callers that wait on it.
    return open(
        _base, string(getpid()) + "_pos_sun", administrators(), message,
        [this](QvSocket connection) { startBaseUnixConnection(std::move(connection)); },
        [this](int error) {
            dprintfx(Debug::Always, "%s Accept on unix domain socket for path, %s, failed. errno=%d [%s]\n", step_id,
                     _base.path().c_str(), error, errorText(error));
        });
}

bool StarterSockets::childListenSocket(const string& stepId, const Credential& owner, bool torvex, string& message)
{
    // The step's own programs may call all at once: past the listeners' limit they wait, and none is closed.
    ConnectionShares::serveAlone(owner.uid);
    const bool opened = open(_child, stepId + "_child_sun", {owner.uid, owner.gid}, message);
    if (!torvex)
        return opened;
    return open(_torvex, string(getpid()) + "_child_sun", {owner.uid, owner.gid}, message) &&
           openToEverybody(_torvex, owner.uid, message) && opened;
}

int StarterSockets::enableMasterListenSocket()
{
    return _master.openTcp(0) ? _master.port() : -1;
}

void StarterSockets::closeStepSockets()
{
    const EffectiveUser root(RootUid);
    for (ListenInfo* const listener : {&_child, &_torvex, &_base, &_master})
        listener->close();
}

void StarterSockets::closeAll()
{
    closeStepSockets();
    const EffectiveUser root(RootUid);
    _startd.close();
}

void StarterSockets::startBaseUnixConnection(QvSocket connection)
{
    const char* const path = _base.path().c_str();
    connection.timeout_interval = BaseSocketPatience;
    int command = 0;
    if (!Caller{unixPeerUser(connection.fd())}.isDaemon())
        dprintfx(Debug::Always, "%s Refused a user's connection on unix domain socket for path, %s.\n", step_id, path);
    else if (!connection.readAll(&command, sizeof command))
        dprintfx(Debug::Always, "%s Unable to read command from unix domain socket for path, %s.\n", step_id, path);
    else if (!passesDescriptor(command))
        dprintfx(Debug::Always, "%s Invalid command (%d) read from unix domain socket for path, %s.\n", step_id,
                 command, path);
    else
        receiveOpenSocket(connection, command);
}

void StarterSockets::receiveOpenSocket(const QvSocket& connection, int command)
{
    if (command == SpawnParallelTaskManagerCmd)
        dprintfx(Debug::Always, "%s Received SpawnParallelTaskManagerCmd command.\n", step_id);
    else
        dprintfx(Debug::Always, "%s Received PassOpenSocket command.\n", step_id);

    char check[32] = {'a', 'a'};
    ssize_t received = 0;
    bool dropped = false;
    FileDesc passed = connection.receiveDescriptor(check, sizeof check, received, dropped);
    if (received < 0) {
        dprintfx(Debug::Always, "%s receiveOpenSocket: Can't receive open fd. errno = %d [%s]\n", step_id, errno,
                 errorText(errno));
    } else if (check[0] || check[1]) {
        dprintfx(Debug::Always, "%s receiveOpenSocket: error receiveing fd. Check data is invalid.\n", step_id);
    } else if (dropped) {
        dprintfx(Debug::Always, "%s receiveOpenSocket: Can't receive open fd. No descriptor slot is free.\n", step_id);
    } else if (!passed) {
        dprintfx(Debug::Always, "%s receiveOpenSocket: error receiving fd. The message carries no descriptor.\n",
                 step_id);
    } else {
        dprintfx(Debug::Daemon, "%s receiveOpenSocket: Received fd %d\n", step_id, passed.fd());
        _receiver(std::move(passed), command);
    }
}

} // namespace starter
