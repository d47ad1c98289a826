// Texts, numbers, and switches of the user id.
#include "tests/unit/support/TemporaryDirectory.h"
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

// What a user who can write in a folder on the path could put in place of the file.
TEST(Files, APlainFileIsReachedWithoutALinkAndHasOneName)
{
    const TemporaryDirectory directory;
    const string file = directory.write("file", "text");
    ASSERT_EQ(mkdir((directory / "folder").c_str(), 0755), 0);
    directory.write("folder/inside", "text");
    ASSERT_EQ(symlink("folder", (directory / "link").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), (directory / "to-file").c_str()), 0);
    ASSERT_EQ(link(file.c_str(), (directory / "second-name").c_str()), 0);
    ASSERT_EQ(mkfifo((directory / "pipe").c_str(), 0666), 0);
    const struct {
        const char* name;
        Links links;
        int error; // 0 when it opens
    } cases[] = {
        {"folder/inside", Links::NoneInPath, 0},   {"link/inside", Links::NoneAtTheEnd, 0},
        {"link/inside", Links::NoneInPath, ELOOP}, {"to-file", Links::NoneAtTheEnd, ELOOP},
        {"to-file", Links::NoneInPath, ELOOP},     {"second-name", Links::NoneInPath, EMLINK},
        {"pipe", Links::NoneAtTheEnd, EINVAL},     {"folder", Links::NoneInPath, EINVAL},
        {"missing", Links::NoneInPath, ENOENT},
    };
    for (const auto& [name, links, error] : cases) {
        errno = 0;
        const FileDesc opened = openPlainFile(directory / name, O_RDONLY, 0, links);
        EXPECT_EQ(opened ? 0 : errno, error) << name << ' ' << int(links);
    }
    EXPECT_FALSE(openPlainFile(file, O_RDONLY)) << "nor the first name of two";

    const FileDesc before = FileDesc::open(".", O_PATH | O_DIRECTORY);
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
    EXPECT_FALSE(openPlainFile("link/made", O_RDWR | O_CREAT, 0600, Links::NoneInPath));
    EXPECT_TRUE(openPlainFile("link/made", O_RDWR | O_CREAT, 0600));
    ASSERT_EQ(fchdir(before.fd()), 0);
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
