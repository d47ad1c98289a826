// What each caller may hold of a daemon's connections.
#include "fwork/ConnectionShares.h"
#include "util/FileDesc.h"

#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>

namespace {

// A stranger's connection: the daemon's end holds the place, and the caller's end shows whether it was cut.
struct Stranger {
    FileDesc daemon, caller;
    std::unique_ptr<ConnectionShares::Place> place;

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

    bool cut() const
    {
        char byte = 0;
        return recv(caller.fd(), &byte, 1, MSG_DONTWAIT) == 0;
    }
};

// As many strangers as one address may have.
struct FullAddress {
    static constexpr int Size = 256;
    Address from;
    std::vector<Stranger> strangers;

    explicit FullAddress(const char* address) : from(*Address::parse(address))
    {
        strangers.resize(Size);
        for (Stranger& stranger : strangers)
            EXPECT_TRUE(ConnectionShares::admitStranger(*stranger.place, from));
    }
};

TEST(ConnectionShares, AFullAddressCutsTheOldestOfTheStrangersThatHaveSaidLeastAndNeverAnIntroducedOne)
{
    FullAddress full("192.0.2.1");
    std::vector<Stranger>& s = full.strangers;
    ConnectionShares::heard(*s[0].place, 300, true); // introduced: it is being verified
    ConnectionShares::heard(*s[1].place, 10, false);
    ASSERT_EQ(send(s[2].caller.fd(), "x", 1, 0), 1); // has spoken, though nobody has read it yet
    // s[3] has said nothing, and s[4] has gone without a word.
    s[4].caller = FileDesc();
    for (int later = 5; later < FullAddress::Size; ++later)
        ConnectionShares::heard(*s[later].place, 20, false);

    auto admit = [&] {
        Stranger newcomer;
        EXPECT_TRUE(ConnectionShares::admitStranger(*newcomer.place, full.from));
        s.push_back(std::move(newcomer));
    };
    const int newcomer = FullAddress::Size;
    // The one that has gone makes room first, then the oldest that has said nothing, then the newcomers that have said
    // nothing, and only then the one that has said least.
    admit();
    EXPECT_FALSE(s[3].cut());
    admit();
    EXPECT_TRUE(s[3].cut());
    admit();
    EXPECT_TRUE(s[newcomer].cut());
    ConnectionShares::heard(*s[newcomer + 1].place, 50, false);
    ConnectionShares::heard(*s[newcomer + 2].place, 50, false);
    admit();
    EXPECT_TRUE(s[1].cut());
    for (const int kept : {0, 2, 5, newcomer + 1, newcomer + 2})
        EXPECT_FALSE(s[kept].cut()) << kept;
}

TEST(ConnectionShares, WhenEveryStrangerOfAnAddressIsIntroducedTheNewcomerIsRefused)
{
    FullAddress full("192.0.2.2");
    for (Stranger& stranger : full.strangers)
        ConnectionShares::heard(*stranger.place, 100, true);
    Stranger newcomer;
    EXPECT_FALSE(ConnectionShares::admitStranger(*newcomer.place, full.from));
    for (const Stranger& stranger : full.strangers)
        EXPECT_FALSE(stranger.cut());

    // A caller that stays unknown after its introduction is no longer introducing itself.
    ConnectionShares::admitCaller(*full.strangers[7].place, Caller{});
    Stranger next;
    EXPECT_TRUE(ConnectionShares::admitStranger(*next.place, full.from));
    EXPECT_TRUE(full.strangers[7].cut());
}

} // namespace
