// What each caller may hold of a daemon's connections.
#include "fwork/ConnectionShares.h"
#include "util/FileDesc.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

constexpr int Descriptors = 4096;
constexpr int Share = 256; // of one address, at so many descriptors or fewer

// A stranger's connection: the daemon's end holds the place, and the caller's end shows whether it was cut. One that
// waits notes each turn that it is given.
struct Stranger {
    FileDesc daemon, caller;
    std::unique_ptr<ConnectionShares::Place> place;
    std::shared_ptr<std::vector<bool>> turns = std::make_shared<std::vector<bool>>();

    Stranger()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        daemon = FileDesc(ends[0]);
        caller = FileDesc(ends[1]);
        place = std::make_unique<ConnectionShares::Place>(daemon.fd());
    }
    Stranger(Stranger&&) = default;
    ~Stranger()
    {
        if (place)
            ConnectionShares::leave(*place);
    }

    ConnectionShares::Admission admit(const Address& from)
    {
        return ConnectionShares::admitStranger(*place, from,
                                               [turns = turns](bool placed) { turns->push_back(placed); });
    }
    bool cut() const
    {
        char byte = 0;
        return recv(caller.fd(), &byte, 1, MSG_DONTWAIT) == 0;
    }
};

using enum ConnectionShares::Admission;

// The shares are parts of the descriptors that the process may hold.
class Shares : public testing::Test {
protected:
    void SetUp() override
    {
        getrlimit(RLIMIT_NOFILE, &_saved);
        const rlimit lowered{std::min<rlim_t>(Descriptors, _saved.rlim_max), _saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    void TearDown() override { setrlimit(RLIMIT_NOFILE, &_saved); }

    // The address's places all taken, by strangers that have said nothing.
    std::vector<Stranger> fill(const Address& from)
    {
        std::vector<Stranger> placed(Share);
        for (Stranger& stranger : placed)
            EXPECT_EQ(stranger.admit(from), Admitted);
        return placed;
    }

private:
    rlimit _saved{};
};

TEST_F(Shares, NoPlaceIsTakenAndANewcomerWaitsForOneInOrderOfArrival)
{
    const Address from = *Address::parse("192.0.2.1");
    std::vector<Stranger> placed = fill(from);
    std::vector<Stranger> waiting(4);
    for (Stranger& newcomer : waiting)
        EXPECT_EQ(newcomer.admit(from), Waits);
    for (const Stranger& stranger : placed)
        EXPECT_FALSE(stranger.cut());

    // A caller that has gone before its turn is passed over; one whose deadline passed waits no more.
    waiting[0].caller = FileDesc();
    ConnectionShares::stopWaiting(*waiting[1].place);
    // A place is freed as its holder is known, or leaves.
    EXPECT_EQ(ConnectionShares::admitCaller(*placed[0].place, Caller{1001}), Admitted);
    EXPECT_EQ(*waiting[0].turns, std::vector<bool>{false});
    EXPECT_TRUE(waiting[1].turns->empty());
    EXPECT_EQ(*waiting[2].turns, std::vector<bool>{true});
    EXPECT_TRUE(waiting[3].turns->empty());
    ConnectionShares::leave(*placed[1].place);
    EXPECT_EQ(*waiting[3].turns, std::vector<bool>{true});

    // A caller that cannot be verified keeps the place that it has, and frees none.
    Stranger next;
    EXPECT_EQ(next.admit(from), Waits);
    EXPECT_EQ(ConnectionShares::admitCaller(*placed[2].place, Caller{}), Admitted);
    EXPECT_TRUE(next.turns->empty());
    EXPECT_FALSE(placed[2].cut());
}

TEST_F(Shares, PastTheWaitingLineTheNewestIsRefusedAndReservedPortsHavePlacesOfTheirOwn)
{
    const Address from = *Address::parse("192.0.2.2", 40000);
    std::vector<Stranger> placed = fill(from);
    std::vector<Stranger> waiting(Share);
    for (Stranger& newcomer : waiting)
        EXPECT_EQ(newcomer.admit(from), Waits);
    Stranger newest, cannotWait;
    EXPECT_EQ(newest.admit(from), Refused);
    EXPECT_EQ(ConnectionShares::admitStranger(*cannotWait.place, from), Refused);

    // Only root can bind a reserved port: no user's connections take its places.
    Stranger root;
    EXPECT_EQ(root.admit(*Address::parse("192.0.2.2", 1001)), Admitted);
    for (const Stranger& stranger : placed)
        EXPECT_FALSE(stranger.cut());
}

// A place that leaves its shares with its end.
struct Leaving {
    void operator()(ConnectionShares::Place* place) const
    {
        ConnectionShares::leave(*place);
        delete place;
    }
};
using HeldPlace = std::unique_ptr<ConnectionShares::Place, Leaving>;

// Users on other machines hold all but so many of the places that they and the strangers may hold.
std::vector<HeldPlace> usersHoldAllBut(int left)
{
    std::vector<HeldPlace> held;
    for (int index = 0; index < Descriptors * 3 / 4 - left; ++index) {
        held.emplace_back(new ConnectionShares::Place(-1));
        EXPECT_EQ(ConnectionShares::admitCaller(*held.back(), Caller{uid_t(2000 + index / Share)}), Admitted);
    }
    return held;
}

TEST_F(Shares, WhenAllStrangersPlacesAreTakenAnAddressBelowItsPartComesBeforeTheAddressThatHoldsMost)
{
    const auto users = usersHoldAllBut(640);
    const Address most = *Address::parse("192.0.2.3"), fewer = *Address::parse("192.0.2.4"),
                  newcomer = *Address::parse("192.0.2.5");
    std::vector<Stranger> placed = fill(most), waiting(Share), others(128), come;
    for (Stranger& stranger : waiting)
        EXPECT_EQ(stranger.admit(most), Waits);
    for (Stranger& stranger : others)
        EXPECT_EQ(stranger.admit(fewer), Admitted);
    Stranger oneMore;
    EXPECT_EQ(oneMore.admit(most), Refused);

    // Three addresses share 640 places: the newcomer's is 213, which the newest that wait for a place make room for.
    for (int count = 0; count < 213; ++count)
        EXPECT_EQ(come.emplace_back().admit(newcomer), Admitted) << count;
    for (size_t index = 0; index < waiting.size(); ++index)
        EXPECT_EQ(*waiting[index].turns, index < 43 ? std::vector<bool>{} : std::vector<bool>{false}) << index;
    EXPECT_EQ(come.emplace_back().admit(newcomer), Refused);
    EXPECT_EQ(others.emplace_back().admit(fewer), Admitted);
    EXPECT_EQ(*waiting[42].turns, std::vector<bool>{false});
    EXPECT_TRUE(waiting[41].turns->empty());

    // Once nothing waits, no place is taken even for an address that holds fewer than its part: the next that free
    // are kept for it, one for each newcomer turned away.
    for (int count = 0; count < 42; ++count)
        EXPECT_EQ(others.emplace_back().admit(fewer), Admitted) << count;
    for (int count = 0; count < 2; ++count)
        EXPECT_EQ(others.emplace_back().admit(fewer), Refused);
    for (int count = 0; count < 2; ++count)
        ConnectionShares::leave(*placed[count].place);
    EXPECT_EQ(come.emplace_back().admit(most), Refused);
    for (int count = 0; count < 2; ++count)
        EXPECT_EQ(others.emplace_back().admit(fewer), Admitted);
    ConnectionShares::leave(*placed[2].place);
    EXPECT_EQ(come.emplace_back().admit(most), Admitted);
    EXPECT_TRUE(std::ranges::all_of(
        waiting, [](const Stranger& stranger) { return *stranger.turns == std::vector<bool>{false}; }));
    for (const std::vector<Stranger>* holders : {&placed, &others})
        for (const Stranger& stranger : *holders)
            EXPECT_FALSE(stranger.cut());
}

TEST_F(Shares, AUsersConnectionPastHerShareWaitsForOneOfHerPlacesInOrderOfArrival)
{
    const Caller alice{2001}, bob{2002};
    const auto admit = [](Stranger& connection, const Caller& caller) {
        return ConnectionShares::admitCaller(*connection.place, caller,
                                             [turns = connection.turns](bool placed) { turns->push_back(placed); });
    };
    std::vector<Stranger> hers(Share), waiting(Share - 1); // with the one from elsewhere, as many as may wait
    for (Stranger& connection : hers)
        EXPECT_EQ(admit(connection, alice), Admitted);
    // One introduced from elsewhere leaves its address's place to the next stranger there as it starts to wait.
    const Address from = *Address::parse("192.0.2.6");
    std::vector<Stranger> strangers = fill(from);
    Stranger next;
    EXPECT_EQ(next.admit(from), Waits);
    EXPECT_EQ(admit(strangers[0], alice), Waits);
    EXPECT_EQ(*next.turns, std::vector<bool>{true});
    for (Stranger& connection : waiting)
        EXPECT_EQ(admit(connection, alice), Waits);
    Stranger pastTheLine, bobs;
    EXPECT_EQ(admit(pastTheLine, alice), Refused);
    EXPECT_EQ(admit(bobs, bob), Admitted);

    // Her places go to her own waiting connections, oldest first, passing over one that has gone and one whose
    // deadline has passed; a place of bob's is not hers.
    ConnectionShares::leave(*bobs.place);
    EXPECT_TRUE(strangers[0].turns->empty());
    waiting[0].caller = FileDesc();
    ConnectionShares::stopWaiting(*waiting[1].place);
    ConnectionShares::leave(*hers[0].place);
    EXPECT_EQ(*strangers[0].turns, std::vector<bool>{true});
    ConnectionShares::leave(*hers[1].place);
    EXPECT_EQ(*waiting[0].turns, std::vector<bool>{false});
    EXPECT_TRUE(waiting[1].turns->empty());
    EXPECT_EQ(*waiting[2].turns, std::vector<bool>{true});
    // A newcomer of hers waits behind those that wait already, even when a place is free.
    Stranger late;
    EXPECT_EQ(admit(late, alice), Waits);
    for (const Stranger& connection : hers)
        EXPECT_FALSE(connection.cut());
}

TEST(ConnectionShares, AnAddressesStrangersHaveAsManyPlacesAsAUserAndAtLeast256)
{
    for (const auto& [descriptors, places] : {std::pair{1024, 256}, {4096, 256}, {8192, 512}, {1 << 20, 65536}})
        EXPECT_EQ(ConnectionShares::strangersShare(descriptors), size_t(places)) << descriptors;
}

} // namespace
