// Texts, numbers, and switches of the user id.
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/Files.h"
#include "util/UserId.h"

#include <cerrno>
#include <cstddef>
#include <gtest/gtest.h>
#include <latch>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks the parsing and display of texts, the opening of plain files, and changes of user and
// session keyring against the real kernel. Tables of cases cover the texts and files. What can't
// be undone in a process, such as a system call filter or becoming another user, happens in a
// forked child that reports by exit status or through a pipe. The test of the effective user holds
// a second thread in its switched state while the first looks at its own.
TEST(Text, NumbersMustBeWholeAndFit)
{
    EXPECT_EQ(parseInt("+12"), 12);
    EXPECT_EQ(parseLong("-4294967296"), -4294967296);
    // The last one is INT_MAX + 1; the others lack digits, have two signs, or carry something
    // before or after the number.
    for (const char* bad : {"", "+", "+-1", "1x", " 1", "2147483648"})
        EXPECT_FALSE(parseInt(bad)) << bad;
    EXPECT_EQ(parseBytes("1.5 KB"), 1536);
    // 8eb is 8 * 2^60 = 2^63, one more than a signed 64-bit number holds. "nan" is refused
    // although strtod would read it.
    for (const char* bad : {"kb", "1zb", "8eb", "nan"})
        EXPECT_FALSE(parseBytes(bad)) << bad;
    EXPECT_STREQ(AbbreviatedByteFormat(1536.0 * 1024).c_str(), "1.500 mb");
}

TEST(Text, PiecesAndPaths)
{
    // split drops empty pieces, while linesOf keeps an empty line.
    EXPECT_EQ(split(",a,,b,", ","), (Strings{"a", "b"}));
    EXPECT_EQ(linesOf("a\n\nb"), (Strings{"a", "", "b"}));
    EXPECT_EQ((Strings{dirname_qv("/a"), dirname_qv("a"), dirname_qv("/a/b"), baseName("a")}),
              (Strings{"/", ".", "/a", "a"}));
}

// What a user who can write in a folder on the path could put in place of the file.
TEST(Text, AUsersControlCharactersAreShownAsTextAndHerLettersAsTheyAre)
{
    struct Case {
        std::string_view given, shown, inColumn;
    };
    using namespace std::string_view_literals;
    // The literal is split because the e that follows would otherwise be read as a third hex digit
    // of \xa9.
    const string letters = "Ren\xc3\xa9"
                           "e \xe6\x97\xa5\xf0\x9f\x98\x80";
    // The full form writes out each refused byte, the column form puts one ? for it. A control
    // character that is valid UTF-8 counts as one, so \xc2\x9b gives a single ?, but each byte of
    // a malformed sequence gives its own. The last case shows that a backslash in the text is not
    // escaped.
    const Case cases[] = {
        {letters, letters, letters},
        {"\x1b]0;T\x07\x1b[2J\b\r\n\t\x7f", "\\x1b]0;T\\x07\\x1b[2J\\x08\\x0d\\x0a\\x09\\x7f",
         "?]0;T\?\?[2J\?\?\?\?\?"},
        {"a\0b"sv, "a\\x00b", "a?b"},
        // C1 as UTF-8 and as a byte alone; a byte of Latin-1; overlong, surrogate and cut sequences.
        {"\xc2\x9b"
         "1m\x9b"
         "1m",
         "\\xc2\\x9b"
         "1m\\x9b"
         "1m",
         "?1m?1m"},
        {"\xe9t\xc0\xaf\xed\xa0\x80\xe6\x97", "\\xe9t\\xc0\\xaf\\xed\\xa0\\x80\\xe6\\x97", "?t\?\?\?\?\?\?\?"},
        {"\xc2\xa0\\x1b", "\xc2\xa0\\x1b", "\xc2\xa0\\x1b"},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(visible(one.given), one.shown) << one.shown;
        EXPECT_EQ(visibleInColumn(one.given), one.inColumn) << one.shown;
    }
    EXPECT_EQ(shownLength(letters), 8u);
    // Lengths count characters, not bytes: four of them take five bytes here, and the two bytes of
    // the last are not parted.
    EXPECT_EQ(shownPrefix(letters, 4), "Ren\xc3\xa9");
    EXPECT_EQ(shownPrefix(letters, 3), "Ren");
    EXPECT_EQ(shownPrefix("ab", 5), "ab");
}

TEST(Files, APlainFileIsReachedWithoutALinkAndHasOneName)
{
    const TemporaryDirectory directory;
    const string file = directory.write("file", "text");
    ASSERT_EQ(mkdir((directory / "folder").c_str(), 0755), 0);
    directory.write("folder/inside", "text");
    ASSERT_EQ(symlink("folder", (directory / "link").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), (directory / "to-file").c_str()), 0);
    // From here on the file has two names, so it is refused by its first one as well.
    ASSERT_EQ(link(file.c_str(), (directory / "second-name").c_str()), 0);
    // A plain open of a pipe for reading would wait for a writer, so this case would hang if the
    // pipe were not refused without waiting.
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
        // Keeps an error of the case before from passing for that of a refusal which sets none.
        errno = 0;
        const FileDesc opened = openPlainFile(directory / name, O_RDONLY, 0, links);
        EXPECT_EQ(opened ? 0 : errno, error) << name << ' ' << int(links);
    }
    EXPECT_FALSE(openPlainFile(file, O_RDONLY)) << "nor the first name of two";

    // Remembers the working directory, since the next two calls need a relative path; it is
    // restored before the temporary directory goes.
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
    // switched tells the main thread that the other one now acts as 1001; observed keeps the other
    // from switching back until the main thread has looked.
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
    // Must not leave the test on failure: without the count_down below, the other thread would
    // wait forever and so would the join.
    EXPECT_EQ(geteuid(), RootUid);
    observed.count_down();
}

// In a child: whether a new session keyring is joined under a system call filter that refuses keyctl with EPERM, for
// every operation or only for joining one.
bool joinsUnderFilter(bool everyOperation)
{
    // A filter stays for the life of a process, so only a child may set one.
    const pid_t child = fork();
    if (child == 0) {
        const auto refuse = static_cast<uint32_t>(SECCOMP_RET_ERRNO | EPERM);
        const uint8_t othersRefused = everyOperation ? 1 : 0; // the jump past the next instruction
        // Any call but keyctl jumps two ahead, from instruction 1 to 4, which allows it. For
        // keyctl the first argument is loaded, and joining jumps from 3 to 5, which refuses.
        // Another operation goes on to 4 when othersRefused is 0 and to 5 when it is 1.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_keyctl, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KEYCTL_JOIN_SESSION_KEYRING, 1, othersRefused),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, refuse),
        };
        const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        // Without privileges the kernel takes a filter only after no_new_privs is set. Status 2
        // keeps a failed setup apart from a join that was refused.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            _exit(2);
        _exit(joinNewSessionKeyring() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "no filter could be set";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SessionKeyring, OnlyAProcessKeptFromEveryKeyringMayGoWithoutANewOne)
{
    EXPECT_TRUE(joinNewSessionKeyring());
    // With keyctl refused altogether the join counts as done. If only joining is refused, the
    // process could still reach the keyring it has, so that is a failure.
    EXPECT_TRUE(joinsUnderFilter(true));
    EXPECT_FALSE(joinsUnderFilter(false));
}

// What a child that has become the user finds of its session keyring: whether it is the parent's, its description, and
// the errors of linking it to the user's own keyring, of changing what it allows, and of adding a key (0 for none).
string sessionKeyringAs(uid_t uid)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    // The 1 creates a session keyring if there is none, so that the child has one to be compared
    // with; the child asks with 0 and creates nothing.
    const long parents = syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 1);
    const pid_t child = fork();
    if (child == 0) {
        const auto error = [](long result) { return result < 0 ? errno : 0; };
        char description[256] = "";
        if (!becomeUser(uid, uid, {}))
            _exit(1);
        const long session = syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
        syscall(SYS_keyctl, KEYCTL_DESCRIBE, session, description, sizeof description);
        const int linked = error(syscall(SYS_keyctl, KEYCTL_LINK, session, KEY_SPEC_USER_KEYRING));
        const int changed = error(syscall(SYS_keyctl, KEYCTL_SETPERM, session, 0x3f3f0000));
        const int added = error(syscall(SYS_add_key, "user", "own", "x", 1, KEY_SPEC_SESSION_KEYRING));
        dprintf(ends[1], "%s %s link %d change %d add %d", session == parents ? "parent's" : "own", description, linked,
                changed, added);
        _exit(0);
    }
    // While the parent held this end open, read would never report the end of the child's output.
    close(ends[1]);
    string found;
    char buffer[512];
    for (ssize_t length; (length = read(ends[0], buffer, sizeof buffer)) > 0;)
        found += std::string_view(buffer, length);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? found : string("no user");
}

// The user's keys alone fill her quota, and the keyring that root pays for lives no longer than the processes that
// hold it.
TEST(SessionKeyring, OneThatRootOwnsIsTheBecomingUsersToFillButNotToKeepOrChange)
{
    constexpr uid_t Nobody = 65534;
    // The fields are type, owner, group, permissions and name: root owns the keyring. Linking it
    // and changing its permissions fail with EACCES, 13, while adding a key succeeds.
    EXPECT_EQ(sessionKeyringAs(Nobody), "own keyring;0;65534;0f030000;_ses link 13 change 13 add 0");
}

} // namespace
