// Texts, numbers, and switches of the user id.
#include "util/Files.h"
#include "util/UserId.h"

#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <unistd.h>

namespace {

TEST(Text, NumbersMustBeWholeAndFit)
{
    EXPECT_EQ(parseInt("+12"), 12);
    EXPECT_EQ(parseLong("-4294967296"), -4294967296);
    for (const char* bad : {"", "+", "+-1", "1x", " 1", "2147483648"})
        EXPECT_FALSE(parseInt(bad)) << bad;
    EXPECT_EQ(parseBytes("1.5 KB"), 1536);
    for (const char* bad : {"kb", "1zb", "8eb", "nan"})
        EXPECT_FALSE(parseBytes(bad)) << bad;
    EXPECT_STREQ(AbbreviatedByteFormat(1536.0 * 1024).c_str(), "1.500 mb");
}

TEST(Text, PiecesAndPaths)
{
    EXPECT_EQ(split(",a,,b,", ","), (Strings{"a", "b"}));
    EXPECT_EQ(linesOf("a\n\nb"), (Strings{"a", "", "b"}));
    EXPECT_EQ((Strings{dirname_qv("/a"), dirname_qv("a"), dirname_qv("/a/b"), baseName("a")}),
              (Strings{"/", ".", "/a", "a"}));
}

TEST(EffectiveUser, NestsAndConcernsOneThread)
{
    if (getuid() != RootUid)
        GTEST_SKIP() << "needs root";
    std::latch switched(1), observed(1);
    const std::jthread other([&] {
        const EffectiveUser outer(1001);
        {
            const EffectiveUser inner(1002);
            EXPECT_EQ(geteuid(), 1002);
        }
        EXPECT_EQ(geteuid(), 1001);
        switched.count_down();
        observed.wait();
    });
    switched.wait();
    EXPECT_EQ(geteuid(), RootUid);
    observed.count_down();
}

} // namespace
