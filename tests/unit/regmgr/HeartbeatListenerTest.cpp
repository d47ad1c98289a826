// What the heartbeat listener queues of the datagrams that anybody can send it.
#include "regmgr/HeartbeatListener.h"
#include "cluster/Heartbeats.h"
#include "tests/unit/lib/thread/Waiting.h"

namespace regmgr {
namespace {

using testing::ElementsAre;
using testing::Field;

int freePort()
{
    const QvSocket socket = QvSocket::bindUdp(*Address::parse("127.0.0.1"));
    return Address::localEnd(socket.fd()).port();
}

class HeartbeatListening : public Threaded {
protected:
    HeartbeatListening()
    {
        QvMachine::useForTable();
        machine.name = "node";
        // Has to be set before the first watch, or the listener would not learn of 127.0.0.1.
        tree.onWatchedChange(
            [this](const string& address, bool watched) { listener.watchedChanged(address, watched); });
        watch("127.0.0.1");
    }
    // Ends the listening before the members it works on are destroyed.
    ~HeartbeatListening() override { listener.stop(); }

    void watch(const char* address)
    {
        QvAdapter adapter;
        adapter.ipv4 = {address, "255.0.0.0"};
        tree.addAdapterToStatusPath(machine, adapter, time(nullptr));
    }

    void SetUp() override
    {
        if (geteuid() != RootUid)
            GTEST_SKIP() << "Heartbeats come from reserved ports, which only root can bind.";
    }

    // From a reserved port, as a startd sends, or from one that any user may bind.
    void send(const char* from, std::string_view text, bool reserved = true) const
    {
        const Address source = *Address::parse(from), to = *Address::parse("127.0.0.1", port);
        const QvSocket socket = reserved ? QvSocket::bindReservedUdp(source) : QvSocket::bindUdp(source);
        ASSERT_TRUE(socket.isOpen()) << errorText(errno);
        ASSERT_EQ(sendto(socket.fd(), text.data(), text.size(), 0, to.get(), to.length()), ssize_t(text.size()));
    }

    RegMgrMachine machine;
    AdapterStatusTree tree;
    HeartbeatListener listener{tree};
    // The socket that found the port is closed when freePort returns, which leaves the port for
    // the listener to bind.
    const int port = freePort();
};

TEST_F(HeartbeatListening, AWatchedAddressWaitsOnceWithItsLatestArrivalAndNothingElseWaits)
{
    ASSERT_TRUE(listener.startHeartbeatListenThread(port));
    const time_t sent = time(nullptr);
    for (int round = 0; round < 100; ++round) {
        send("127.0.0.2", HEARTBEAT_STRING); // no interface of the region
        // A heartbeat counts with or without more text behind it. All hundred arrivals of this
        // address must fold into one entry.
        send("127.0.0.1", round % 2 ? "QV_HB" : "QV_HB\nand more");
    }
    const std::vector<Heartbeat> batch = listener.takeBatch();
    ASSERT_THAT(batch, ElementsAre(Field(&Heartbeat::address, "127.0.0.1")));
    EXPECT_GE(batch[0].arrival, sent);
}

TEST_F(HeartbeatListening, NoHeartbeatFromAnUnreservedPortWaits)
{
    watch("127.0.0.4");
    ASSERT_TRUE(listener.startHeartbeatListenThread(port));
    for (int round = 0; round < 100; ++round)
        send("127.0.0.1", HEARTBEAT_STRING, false);
    send("127.0.0.4", HEARTBEAT_STRING);
    EXPECT_THAT(listener.takeBatch(), ElementsAre(Field(&Heartbeat::address, "127.0.0.4")));
}

TEST_F(HeartbeatListening, TheFirstHeartbeatOfAnInterfaceThatIsWatchedLaterCounts)
{
    ASSERT_TRUE(listener.startHeartbeatListenThread(port));
    send("127.0.0.3", HEARTBEAT_STRING);
    // The new address must be let through by the time watch returns, because the very next
    // datagram has to count.
    watch("127.0.0.3");
    send("127.0.0.3", HEARTBEAT_STRING);
    send("127.0.0.1", HEARTBEAT_STRING);
    EXPECT_THAT(listener.takeBatch(),
                ElementsAre(Field(&Heartbeat::address, "127.0.0.3"), Field(&Heartbeat::address, "127.0.0.1")));
}

TEST_F(HeartbeatListening, ARegionThatOutgrowsTheFiltersRoomKeepsEveryNewInterfaceAndNoStranger)
{
    ASSERT_TRUE(listener.startHeartbeatListenThread(port));
    std::vector<string> region;
    for (int number = 0; number < 3000; ++number)
        region.push_back(formatted("127.1.%d.%d", number / 250, number % 250 + 1));
    for (const string& address : region)
        watch(address.c_str());
    for (const char* from : {"127.1.200.1", region.back().c_str(), region[1500].c_str(), "127.0.0.1"})
        send(from, HEARTBEAT_STRING);
    EXPECT_THAT(listener.takeBatch(),
                ElementsAre(Field(&Heartbeat::address, region.back()), Field(&Heartbeat::address, region[1500]),
                            Field(&Heartbeat::address, "127.0.0.1")));
}

} // namespace
} // namespace regmgr
