// The calling end of a connection.
#include "fwork/Channel.h"
#include "stream/Identity.h"
#include "thread/Timer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace {

// A listener on the loopback that closes its first callers before their greeting, and greets the next.
class TurningAway {
public:
    explicit TurningAway(int turnedAway) : _serving([this, turnedAway] { serve(turnedAway); }) {}
    ~TurningAway() { _serving.join(); }

    Destination destination() const { return Destination::onPort(QV_XactResd, "127.0.0.1", _port); }
    int accepted() const { return _accepted; }

private:
    void serve(int turnedAway)
    {
        _listening.timeout_interval = 10 * Second;
        while (_listening.await(POLLIN)) {
            QvSocket caller = _listening.accept();
            if (caller && ++_accepted > turnedAway) {
                QvStream(caller).sendRecord(Greeting{ProtocolVersion, Greeting::newNonce()});
                caller.await(POLLIN); // the introduction
                return;
            }
        }
    }

    QvSocket _listening = QvSocket::listenTcp(false, 0);
    const int _port = Address::localEnd(_listening.fd()).port();
    std::atomic<int> _accepted = 0;
    std::thread _serving;
};

TEST(Channel, ACallerClosedBeforeItsGreetingCallsAgainAfterGrowingPauses)
{
    TurningAway listener(3);
    const long began = Dispatcher::now();
    const Channel channel(listener.destination());
    EXPECT_TRUE(channel);
    EXPECT_EQ(listener.accepted(), 4);
    // 0.1, 0.2 and 0.4 seconds, each between half and one and a half times that.
    const long paused = Dispatcher::now() - began;
    EXPECT_GE(paused, 350);
    EXPECT_LT(paused, 5 * Second);
}

TEST(Channel, ARefusedConnectIsNotTriedAgain)
{
    const int port = Address::localEnd(QvSocket::listenTcp(false, 0).fd()).port(); // closed at once
    const long began = Dispatcher::now();
    const Channel channel(Destination::onPort(QV_XactResd, "127.0.0.1", port));
    EXPECT_FALSE(channel);
    EXPECT_FALSE(channel.turnedAway());
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_LT(Dispatcher::now() - began, 50);
}

} // namespace
