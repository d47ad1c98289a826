// The sockets on which the starter listens.
#pragma once

#include "fwork/Listener.h"

class Credential;

namespace starter {

// Which of them a request came through.
enum Listener { StartdSocket, ChildSocket, TorvexSocket, MasterPort, BaseSocket };

// The Unix sockets lie in the communication directory, which every user can write to. So their files are made and
// removed as root, whatever another user has put in their way. An open that fails gives false and the message.
class StarterSockets {
public:
    // Gets a descriptor that the execution daemon passed, and the code that came with it.
    using DescriptorReceiver = std::function<void(FileDesc passed, int command)>;

    explicit StarterSockets(const CommandTable& commands);

    bool enableUnixConnection(string& message);
    bool enableBaseUnixSocket(DescriptorReceiver receiver, string& message);
    // A Torvex step gets a second one, which is open to everybody.
    bool childListenSocket(const string& stepId, const Credential& owner, bool torvex, string& message);
    // The port, or -1.
    int enableMasterListenSocket();
    void closeStepSockets();
    void closeAll();

    const string& startdUnixPath() const { return _startd.path(); }
    const string& childUnixPath() const { return _child.path(); }

private:
    void startBaseUnixConnection(QvSocket connection);
    void receiveOpenSocket(const QvSocket& connection, int command);

    ListenInfo _startd;
    ListenInfo _child;
    ListenInfo _torvex;
    ListenInfo _base;
    ListenInfo _master;
    DescriptorReceiver _receiver;
};

} // namespace starter
