// What the kernel keeps of the datagrams to a filtered socket, and what a batch receives.
#include "stream/DatagramBatch.h"
#include "stream/SourceFilter.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "util/UserId.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <netinet/in.h>

namespace {

struct Family {
    const char* listener; // the filtered socket's address
    const char* sender;
};

// An IPv6 socket takes IPv4 datagrams too, with the IPv4 header in front.
constexpr Family Families[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"::", "127.0.0.1"}};

// The port is left to the system; target() reads it back from the descriptor. A failure is noted
// with EXPECT because an ASSERT cannot stand in a function that returns a value.
QvSocket listening(const char* address, QvSocket::Senders senders = QvSocket::Senders::Any)
{
    QvSocket socket = QvSocket::bindUdp(*Address::parse(address), senders);
    EXPECT_TRUE(socket.isOpen()) << address;
    return socket;
}

// From that address and port; an address of no interface can be bound all the same.
QvSocket sender(const Address& from)
{
    QvSocket socket(FileDesc(::socket(from.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0)));
    const int on = 1;
    if (from.family() == AF_INET6)
        setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
    // A port in use gives a closed socket, which callers take as a sign to try another port. The
    // move is written out because a conditional expression does not move a local by itself.
    return bind(socket.fd(), from.get(), from.length()) == 0 ? std::move(socket) : QvSocket();
}

// From a reserved port of that address, as a daemon sends.
QvSocket rootsSender(const char* from)
{
    // IPPORT_RESERVED is 1024, so this tries 1023 down to 512 and takes the first free port.
    // Binding there needs privilege, hence the skips for other users in the tests.
    for (int port = IPPORT_RESERVED - 1; port >= IPPORT_RESERVED / 2; --port)
        if (QvSocket socket = sender(*Address::parse(from, port)))
            return socket;
    return {};
}

constexpr std::string_view Heartbeat = "QV_HB\n";

Address target(const QvSocket& listener, const char* sender)
{
    // A leading colon marks the IPv6 case, so pass "::1" here and not "fd00::2". The listener's
    // own address does not serve as a target: one bound to "::" is reached by IPv4 at 127.0.0.1.
    return *Address::parse(*sender == ':' ? "::1" : "127.0.0.1", Address::localEnd(listener.fd()).port());
}

// The sources of what has arrived: loopback delivers as it sends, so nothing is still on its way.
std::vector<string> arrived(const QvSocket& listener)
{
    // Up to 64 datagrams a call, of which at most 16 bytes each are kept; the sources are all that
    // is wanted here.
    DatagramBatch batch(64, 16);
    std::vector<string> sources;
    // Calls again until nothing is waiting, when receive() answers -1, so the queue is empty
    // afterwards and the next call sees just what was sent since.
    for (int count = 0; (count = batch.receive(listener)) > 0;)
        for (int index = 0; index < count; ++index)
            sources.push_back(formatted("%s %d", batch.source(index).text().c_str(), batch.source(index).port()));
    return sources;
}

TEST(DatagramFilter, KeepsExactlyThePortsThatCountAsReserved)
{
    if (geteuid() != RootUid)
        GTEST_SKIP() << "Only root can send from a reserved port.";
    for (const auto& [address, from] : Families) {
        SCOPED_TRACE(from);
        const QvSocket listener = listening(address, QvSocket::Senders::ReservedPorts);
        const Address to = target(listener, from);
        // One datagram per port, with the listener drained before the next, so an answer belongs
        // to one port and the queue cannot fill up. The listener's own port is among those passed
        // over as taken.
        for (int port = 1; port <= 65535; ++port) {
            const QvSocket socket = sender(*Address::parse(from, port));
            if (!socket) // taken
                continue;
            // The sender is told nothing of a drop by the filter, so 1 is right for the unreserved
            // ports as well.
            ASSERT_EQ(sendto(socket.fd(), "x", 1, 0, to.get(), to.length()), 1);
            const std::vector<string> sources = arrived(listener);
            const Address source = *Address::parse(from, port);
            // The expectation comes from hasReservedPort(), so the kernel's filter and that method
            // are held to the same border, port by port.
            ASSERT_EQ(sources, source.hasReservedPort() ? std::vector<string>{formatted("%s %d", from, port)}
                                                        : std::vector<string>{})
                << port;
        }
    }
}

TEST(DatagramFilter, KeepsOnlyTheAdmittedSourcesUntilTheyAreTooMany)
{
    if (geteuid() != RootUid)
        GTEST_SKIP() << "Only root can send from a reserved port.";
    // Other addresses, with which the filter compares first; a region's adapters are some thousands.
    const auto others = [](int count) {
        std::vector<Address> addresses;
        for (int number = 0; number < count; ++number)
            addresses.push_back(*Address::parse(formatted("10.%d.%d.1", number / 250, number % 250)));
        return addresses;
    };
    const struct {
        Family family;
        int before; // other addresses
        std::vector<const char*> admitted;
        // What admitOnly() has to return. False stands for a list too long for a filter; then both
        // senders get through, as the case of 5000 expects.
        bool filtered;
        std::vector<const char*> kept; // of 127.0.0.1 and 127.0.0.2, or ::1 and fd00::2
    } cases[] = {
        {Families[0], 0, {"127.0.0.2"}, true, {"127.0.0.2"}},
        {Families[0], 0, {"127.0.0.1", "127.0.0.2", "10.0.0.1"}, true, {"127.0.0.1", "127.0.0.2"}},
        {Families[0], 0, {}, true, {}},
        {Families[1], 0, {"fd00::2"}, true, {"fd00::2"}},
        {Families[1], 0, {"::1", "10.0.0.1"}, true, {"::1"}},
        {Families[2], 0, {"127.0.0.1", "fd00::2"}, true, {"127.0.0.1"}},
        {Families[0], 4000, {"127.0.0.2"}, true, {"127.0.0.2"}},
        {Families[0], 5000, {"127.0.0.2"}, false, {"127.0.0.1", "127.0.0.2"}},
    };
    for (const auto& [family, before, admitted, filtered, kept] : cases) {
        SCOPED_TRACE(testing::PrintToString(admitted) + " after " + std::to_string(before) + " from " + family.sender);
        const QvSocket listener = listening(family.listener);
        std::vector<Address> addresses = others(before);
        for (const char* text : admitted)
            addresses.push_back(*Address::parse(text));
        // A region's filter follows the one it had: here one that keeps nothing.
        ASSERT_TRUE(listener.admitOnly({}, {}));
        // A refusal must also take away the filter set just before: that one keeps nothing, yet
        // after the refused 5000 both senders are expected to arrive.
        EXPECT_EQ(listener.admitOnly(addresses, {}), filtered);

        const Address to = target(listener, family.sender);
        const std::vector<const char*> senders =
            *family.sender == ':' ? std::vector{"::1", "fd00::2"} : std::vector{"127.0.0.1", "127.0.0.2"};
        // Filled in the order of sending, which is the order in which arrived() lists the sources,
        // so the two can be compared as they are.
        std::vector<string> expected;
        for (const char* from : senders) {
            const QvSocket socket = rootsSender(from);
            ASSERT_TRUE(socket.isOpen()) << from;
            ASSERT_EQ(sendto(socket.fd(), "x", 1, 0, to.get(), to.length()), 1);
            // The texts are compared with strcmp because comparing two const char* would compare
            // their addresses.
            if (std::ranges::find_if(kept, [&](const char* one) { return strcmp(one, from) == 0; }) != kept.end())
                expected.push_back(formatted("%s %d", from, Address::localEnd(socket.fd()).port()));
        }
        EXPECT_EQ(arrived(listener), expected);
    }
}

// Where the kernel gives this process no tables, the test has nothing to look at.
std::optional<SourceFilter> sourceFilter(size_t room, int most, long interval, std::string_view beginning = {})
{
    std::optional<SourceFilter> filter = SourceFilter::make(room, most, interval, beginning);
    // EPERM is the one accepted reason for having no filter, and the caller then skips or does
    // without. With another error the test fails here, so a broken filter cannot pass as a missing
    // right.
    if (!filter) {
        EXPECT_EQ(errno, EPERM) << errorText(errno);
    }
    return filter;
}

// An ASSERT that fails here leaves this function but not the calling test, which then fails on
// what it expects to arrive. What was sent stays with the listener after this socket is closed.
void send(const char* from, const Address& to, int count = 1)
{
    const QvSocket socket = rootsSender(from);
    ASSERT_TRUE(socket.isOpen()) << from;
    for (int sent = 0; sent < count; ++sent)
        ASSERT_EQ(sendto(socket.fd(), "x", 1, 0, to.get(), to.length()), 1);
}

std::vector<string> arrivedFrom(const QvSocket& listener)
{
    std::vector<string> sources = arrived(listener);
    for (string& source : sources)
        source = source.substr(0, source.rfind(' '));
    return sources;
}

// What a user can send, the kernel drops before it counts an address's arrivals, whichever filter it has.
TEST(DatagramFilter, KeepsOnlyWhatRootSentThatBeginsAsItMust)
{
    if (geteuid() != RootUid)
        GTEST_SKIP() << "Only root can send from a reserved port.";
    const struct {
        std::string_view bytes;
        bool kept;
    } datagrams[] = {
        {Heartbeat, true}, {"QV_HB\nand more", true}, {"QV_HB", false},    {"QV_HB\r", false},
        {"", false},       {"qv_hb\n", false},        {"xQV_HB\n", false}, {"QV_HC\n", false},
    };
    const std::string longest(SourceFilter::LongestBeginning, 'b');
    // With a limit of 100 an interval, the sixteen datagrams below cannot be dropped for coming
    // too fast, so the beginning and the sender alone decide.
    std::optional<SourceFilter> table = sourceFilter(8, 100, Minute, Heartbeat);
    // One byte more than the longest beginning is refused with EINVAL, expected even where the
    // kernel grants no tables. The next line has to read errno before another call can change it.
    EXPECT_FALSE(SourceFilter::make(8, 1, Minute, longest + "b"));
    EXPECT_EQ(errno, EINVAL);
    ASSERT_TRUE(!table || table->admit(*Address::parse("127.0.0.1")));
    const std::vector<std::pair<const char*, std::function<bool(const QvSocket&)>>> filters = {
        {"ports", [](const QvSocket& socket) { return socket.admitReserved(Heartbeat); }},
        {"sources", [](const QvSocket& socket) { return socket.admitOnly({*Address::parse("127.0.0.1")}, Heartbeat); }},
        {"table", [&](const QvSocket& socket) { return table && table->attachTo(socket); }},
    };
    for (const auto& [name, filter] : filters) {
        SCOPED_TRACE(name);
        const QvSocket listener = listening("127.0.0.1");
        if (!filter(listener)) {
            // Only the table may be unavailable; the two classic filters have to attach.
            EXPECT_STREQ(name, "table") << errorText(errno);
            continue;
        }
        const Address to = target(listener, "127.0.0.1");
        const QvSocket root = rootsSender("127.0.0.1"), user = sender(*Address::parse("127.0.0.1"));
        ASSERT_TRUE(root.isOpen() && user.isOpen());
        std::vector<string> expected;
        for (const auto& [bytes, kept] : datagrams)
            for (const QvSocket* from : {&root, &user}) {
                // The empty text goes out as a datagram of no bytes, for which sendto returns 0.
                // It reaches the filter and counts among the drops like the others.
                ASSERT_EQ(sendto(from->fd(), bytes.data(), bytes.size(), 0, to.get(), to.length()),
                          ssize_t(bytes.size()));
                if (kept && from == &root)
                    expected.push_back(formatted("127.0.0.1 %d", Address::localEnd(root.fd()).port()));
            }
        EXPECT_EQ(arrived(listener), expected);
    }
    if (table) {
        // Eight texts from two senders make 16 datagrams, and root's two good ones are kept, which
        // leaves 14. The whole struct is compared, so the other counters must not have moved.
        EXPECT_EQ(table->drops(), (SourceFilter::Drops{.unproven = std::size(datagrams) * 2 - 2}));
    }
    // A beginning of the longest length is compared whole.
    std::optional<SourceFilter> longer = sourceFilter(1, 100, Minute, longest);
    // Returns without a skip because the checks above have already run with the other filters.
    if (!longer)
        return;
    ASSERT_TRUE(longer->admit(*Address::parse("127.0.0.1")));
    const QvSocket listener = listening("127.0.0.1");
    ASSERT_TRUE(longer->attachTo(listener));
    const Address to = target(listener, "127.0.0.1");
    const QvSocket root = rootsSender("127.0.0.1");
    // The first two pass. The third differs at its eighth byte and the fourth is one byte short,
    // so two are dropped. LongestBeginning has to be 8 or more for the third to differ inside the
    // beginning.
    for (const std::string& bytes :
         {longest, longest + "more", std::string(longest).replace(7, 1, "c"), longest.substr(1)})
        ASSERT_EQ(sendto(root.fd(), bytes.data(), bytes.size(), 0, to.get(), to.length()), ssize_t(bytes.size()));
    EXPECT_EQ(arrived(listener).size(), 2u);
    EXPECT_EQ(longer->drops().unproven, 2u);
}

TEST(SourceFilter, KeepsExactlyItsSourcesWhateverTheirNumberAndCountsTheRest)
{
    const std::vector<Address> region = [] {
        std::vector<Address> addresses; // more than any classic filter holds, and IPv6 ones that fold alike
        for (int number = 0; number < 10'000; ++number)
            addresses.push_back(*Address::parse(formatted("10.%d.%d.1", number / 250, number % 250)));
        addresses.push_back(*Address::parse("fd00::1:2"));
        return addresses;
    }();
    const struct {
        Family family;
        std::vector<const char*> admitted;
        std::vector<const char*> kept; // of 127.0.0.1 and 127.0.0.2, or ::1 and fd00::2
    } cases[] = {
        {Families[0], {"127.0.0.2"}, {"127.0.0.2"}},
        {Families[0], {}, {}},
        {Families[1], {"fd00::2"}, {"fd00::2"}},
        {Families[1], {"::1", "10.0.0.1"}, {"::1"}},
        {Families[2], {"127.0.0.1", "fd00::2"}, {"127.0.0.1"}},
    };
    for (const auto& [family, admitted, kept] : cases) {
        SCOPED_TRACE(testing::PrintToString(admitted) + " from " + family.sender);
        // Room for twice the region's 10,001 addresses leaves space for those a case adds. A limit
        // of 4 is out of reach, as each sender sends once, so tooFast must stay 0.
        std::optional<SourceFilter> filter = sourceFilter(2 * region.size(), 4, Minute);
        if (!filter)
            GTEST_SKIP() << "The kernel gives tables to root alone.";
        for (const Address& address : region)
            ASSERT_TRUE(filter->admit(address));
        for (const char* text : admitted)
            ASSERT_TRUE(filter->admit(*Address::parse(text)));
        const QvSocket listener = listening(family.listener);
        ASSERT_TRUE(filter->attachTo(listener));

        const Address to = target(listener, family.sender);
        const std::vector<const char*> senders =
            *family.sender == ':' ? std::vector{"::1", "fd00::2"} : std::vector{"127.0.0.1", "127.0.0.2"};
        for (const char* from : senders)
            send(from, to);
        std::vector<string> expected(kept.begin(), kept.end());
        EXPECT_EQ(arrivedFrom(listener), expected);
        // The filter is made anew for each case, so its counters start from nothing: two senders
        // less those kept are the strangers.
        EXPECT_EQ(filter->drops().strangers, senders.size() - kept.size());
        EXPECT_EQ(filter->drops().tooFast, 0u);
    }
}

TEST(SourceFilter, LetsAFewOfEachSourceThroughAnIntervalAndFollowsItsTable)
{
    std::optional<SourceFilter> filter = sourceFilter(2, 3, 300);
    if (!filter)
        GTEST_SKIP() << "The kernel gives tables to root alone.";
    const QvSocket listener = listening("127.0.0.1");
    // Attached while the table is still empty: the sources admitted afterwards count without
    // attaching again.
    ASSERT_TRUE(filter->attachTo(listener));
    const Address to = target(listener, "127.0.0.1");
    for (const char* text : {"127.0.0.2", "127.0.0.3"})
        ASSERT_TRUE(filter->admit(*Address::parse(text)));
    // Full: a third source is refused, and one that is there again keeps what it has used of its interval.
    EXPECT_FALSE(filter->admit(*Address::parse("127.0.0.4")));
    EXPECT_EQ(errno, E2BIG);

    const auto started = std::chrono::steady_clock::now();
    send("127.0.0.2", to, 10);
    ASSERT_TRUE(filter->admit(*Address::parse("127.0.0.2")));
    send("127.0.0.2", to, 1);
    send("127.0.0.3", to, 2);
    // Has to come before the expectations: on a slow machine the sends could reach into a second
    // interval, and more than three would rightly get through.
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(250))
        GTEST_SKIP() << "Too slow to send within one interval.";
    EXPECT_THAT(arrivedFrom(listener),
                testing::ElementsAre("127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"));
    EXPECT_EQ(filter->drops().tooFast, 8u);

    // The next interval lets the few through again; a source that is forgotten is a stranger.
    Thread::sleep(400);
    filter->forget(*Address::parse("127.0.0.3"));
    send("127.0.0.2", to, 5);
    send("127.0.0.3", to, 1);
    EXPECT_THAT(arrivedFrom(listener), testing::ElementsAre("127.0.0.2", "127.0.0.2", "127.0.0.2"));
    // The counters run on over the intervals: two of these five are too fast, which makes 8 into
    // 10.
    EXPECT_EQ(filter->drops().tooFast, 10u);
    EXPECT_EQ(filter->drops().strangers, 1u);
}

TEST(DatagramBatch, TakesWhatIsWaitingCutToItsLengthAndThenSaysSo)
{
    const QvSocket listener = listening("127.0.0.1");
    const Address to = target(listener, "127.0.0.1");
    const QvSocket socket = sender(*Address::parse("127.0.0.1"));
    for (const char* text : {"one", "two", "a longer one", "four"})
        ASSERT_EQ(sendto(socket.fd(), text, strlen(text), 0, to.get(), to.length()), ssize_t(strlen(text)));

    // Three datagrams a call, five bytes of each. The four waiting ones therefore take two calls,
    // which bring 3 and 1.
    DatagramBatch batch(3, 5);
    std::vector<std::string> received;
    for (const int expected : {3, 1}) {
        // An ASSERT, because the loop below reads as many entries of the batch as are expected.
        ASSERT_EQ(batch.receive(listener), expected);
        for (int index = 0; index < expected; ++index) {
            received.emplace_back(batch.bytes(index));
            EXPECT_EQ(batch.source(index).port(), Address::localEnd(socket.fd()).port());
        }
    }
    // The cut-off end of "a longer one" is lost and does not come back as a datagram of its own:
    // "four" follows directly.
    EXPECT_THAT(received, testing::ElementsAre("one", "two", "a lon", "four"));
    // Cleared so that the EAGAIN below must come from this last call and not from an earlier one.
    errno = 0;
    EXPECT_EQ(batch.receive(listener), -1);
    EXPECT_EQ(errno, EAGAIN);
}

} // namespace
