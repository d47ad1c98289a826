// A small daemon on the library. With -r it listens as the region manager, else as the resource manager.
#include "process/QvNetProcess.h"
#include "tests/unit/lib/process/SampleProtocol.h"

namespace sample {
namespace {

// The control lock alone guards these.
Strings journal;
// Set by the first FailOnce or HangOnce entry and never cleared, so a process misbehaves once in
// all, not once for each of the two words.
bool hasMisbehaved = false;

const string& commDirectory();

struct OpenCommand : InboundTransAction {
    // Lets every caller in. The other commands here do not override this, so the inherited rule
    // decides for them.
    bool accepts(const Caller&) const override { return true; }

    bool do_command() override
    {
        if (command() == ReadJournal)
            return stream->sendRecord(journal);
        // A caller without a uid is reported as -1, which is also what a fresh View holds.
        if (command() == WhoAmI)
            return stream->sendRecord(View{caller->uid ? long(*caller->uid) : -1, machine->name,
                                           stream->getCommonVersion(), settings().obituaryLines, commDirectory()});
        int count = 0;
        return (stream->get(count) || failure("Sample: Cannot receive the count of bytes.\n")) &&
               stream->sendRecord(string().append(count, 'x'));
    }
};

struct JournalCommand : InboundTransAction {
    bool do_command() override
    {
        string entry;
        if (!stream->get(entry))
            return false;
        // The entry is recorded before any misbehaviour, so a failed attempt shows too: "fail
        // once", confirmed with one retry, stands in the journal twice.
        journal.push_back(entry);
        // The flag is exchanged only after the entry has matched, so ordinary entries do not use
        // up the one failure.
        if ((entry == FailOnce || entry == HangOnce) && !std::exchange(hasMisbehaved, true)) {
            Thread::sleep(entry == HangOnce ? 10 * Minute : 0);
            return false;
        }
        // A Note must stay without a reply, since its sender reads none. Only Confirm goes on to
        // send_ack.
        return command() == Note || send_ack(1);
    }
};

struct RelayCommand : Concurrent<InboundTransAction> {
    bool do_command() override
    {
        int retries = 0;
        string entry;
        if (!stream->get(retries, entry))
            return false;
        // The entry is captured by copy because the request can outlive this command. The ack
        // below does not depend on what becomes of the request. The request itself succeeds once
        // an int has come back, whatever its value.
        QvNetProcess::theQvNetProcess->queueResourceManager(makeRef<Request>(Confirm, retries, [entry](QvStream& out) {
            int ack = 0;
            return out.sendRecord(entry) && out.receiveRecord(ack);
        }));
        return send_ack(1);
    }
};

struct RedirectCommand : InboundTransAction {
    bool do_command() override
    {
        string manager;
        if (!stream->get(manager))
            return false;
        // Held until the return, so that the manager changes under the configuration's write lock.
        const ConfigWriteLock configuration;
        QvNetProcess::theQvNetProcess->resdChange(manager);
        return true;
    }
};

class SampleDaemon : public QvNetProcess {
public:
    SampleDaemon() : QvNetProcess(MultiThreaded, QV_XactRegMgr, &Settings::regionManager) {}

    const char* myName() const override { return "sample_daemon"; }
    using QvNetProcess::commDirectory;

private:
    // The assigned value is also the answer: "-r" gives true, any other option false.
    bool takeOption(const string& option) override { return _relays = option == "-r"; }
    string form_logfilename() const override { return settings().logDirectory + (_relays ? "/relay" : "/manager"); }

    void initialize(int argc, char** argv) override
    {
        QvNetProcess::initialize(argc, argv);
        for (const AllCommands code : {WhoAmI, ReadJournal, SendBytes})
            commands.add<OpenCommand>(code, "Open");
        commands.add<JournalCommand>(Note, "Note");
        commands.add<JournalCommand>(Confirm, "Confirm");
        commands.add<RelayCommand>(Relay, "Relay");
        commands.add<RedirectCommand>(Redirect, "Redirect");
    }

    void startThreads() override
    {
        const Ports& ports = settings().ports;
        // Only the resource manager opens the Unix socket. If that fails, the stream listener is
        // not tried, and either failure ends the daemon with status 1.
        if ((!_relays && !_unixListener.openUnix(commDirectory() + "/socket", 0666)) ||
            !openStreamListener(streamListener, _relays ? ports.regionManager : ports.resourceManager))
            shutdown(1);
    }

    bool _relays = false;
    // Takes the table that initialize fills, so the socket serves the same commands.
    ListenInfo _unixListener{commands};
};

// Defined down here because OpenCommand needs it before SampleDaemon is complete. The cast holds
// because main creates no other kind of process.
const string& commDirectory()
{
    return static_cast<SampleDaemon*>(QvNetProcess::theQvNetProcess)->commDirectory();
}

} // namespace
} // namespace sample

int main(int argc, char** argv)
{
    (new sample::SampleDaemon())->main(argc, argv);
}
