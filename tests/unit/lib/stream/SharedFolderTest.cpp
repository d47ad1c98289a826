// Claiming names in a folder that other users write to, where rename can swap names and where it takes no flags.
#include "util/SharedFolder.h"
#include "stream/QvSocket.h"
#include "tests/unit/support/Printed.h"
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/UserId.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// As a network file system does, when set: a rename with flags is refused. Each refusal is counted.
std::atomic<bool> renameRefusesFlags = false;
// Tells the tests which way was taken: it is above zero exactly when a rename with flags was tried
// and refused.
std::atomic<int> refusedRenames = 0;

} // namespace

// Stands in for the C library's, for the whole test program.
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    // A rename without flags goes through to the kernel even when flags are refused, so a fallback
    // to plain renames still works.
    if (flags != 0 && renameRefusesFlags) {
        ++refusedRenames;
        errno = EINVAL;
        return -1;
    }
    // Goes to the kernel by number, since a call of renameat2 would end up in this very function.
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace {

constexpr uid_t Owner = 4243, Administrator = 4244, Another = 4242;
// User and group for what is made, then the administrator; the text at the end is what the logged
// messages must begin with.
const Claimant ForTheStep{Owner, Owner, Administrator, "a.1.0 "};

class SharedFolder : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running at all, so the bodies can count on
        // root's rights.
        if (getuid() != RootUid)
            GTEST_SKIP() << "needs root, to make other users' entries";
        renameRefusesFlags = GetParam();
        refusedRenames = 0;
    }
    // The switch acts on the whole test program, so it must not stay on for tests outside this
    // fixture.
    void TearDown() override { renameRefusesFlags = false; }

    // The entries of the folder whose names begin with `name`, but `name` itself.
    Strings besides(const string& name) const
    {
        Strings found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path().c_str()))
            if (entry.path().filename().string().starts_with(name.c_str()) && entry.path().filename() != name.c_str())
                found.emplace_back(entry.path().c_str());
        return found;
    }

    TemporaryDirectory folder;
};

// One kind of entry that may hold the wanted name. keptAside tells its expected fate: another
// user's directory, file or FIFO is preserved under a new name, while a link, the owner's file and
// root's file are removed.
struct Holder {
    const char* kind;
    uid_t maker;
    // Puts it at the path, with what it holds.
    void (*plant)(const string& path, const string& victim);
    bool keptAside;
};

// Returns void so that ASSERT can be used; a failure leaves this helper only, not the test that
// called it.
void writeTo(const string& path, const char* content)
{
    ASSERT_TRUE(writeFile(path, content, 0644));
}

const Holder Holders[] = {
    {"nothing", RootUid, [](const string&, const string&) {}, false},
    {"a directory", Another,
     [](const string& path, const string&) {
         mkdir(path.c_str(), 0777);
         writeTo(path + "/mine", "bob's\n");
     },
     true},
    {"a file with one name", Another, [](const string& path, const string&) { writeTo(path, "bob's\n"); }, true},
    {"a FIFO", Another, [](const string& path, const string&) { mkfifo(path.c_str(), 0666); }, true},
    {"a link to another's file", Another,
     [](const string& path, const string& victim) { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }, false},
    {"a file of the owner", Owner, [](const string& path, const string&) { writeTo(path, "alice's\n"); }, false},
    {"a file that root left", RootUid, [](const string& path, const string&) { writeTo(path, "old\n"); }, false},
};

TEST_P(SharedFolder, WhatHoldsTheNameIsMovedAsideOrRemovedAndNeverFollowed)
{
    const string victim = folder.write("victim", "carol's\n");
    for (const Holder& holder : Holders) {
        SCOPED_TRACE(holder.kind);
        // The entry's index in the table makes the name. The ".0" at the end keeps the name for 1
        // from being the beginning of one for 10, which besides() would otherwise count.
        const string name = string("job_status.a.") + string(static_cast<int>(&holder - Holders)) + ".0";
        const string path = folder / name;
        holder.plant(path, victim);
        // Changes a link itself and not the file it points to. For the case with nothing there it
        // fails, which does no harm and is not checked.
        lchown(path.c_str(), holder.maker, holder.maker);

        const auto make = [](const string& at) {
            // O_EXCL refuses a name that is in use, links included, so making the file cannot
            // write into something that is already there.
            FileDesc made = FileDesc::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            return made && made.writeAll("ours", 4);
        };
        Claim claim = Claim::Failed;
        const std::vector<std::string> logged =
            callsLoggedBy(Debug::Always, [&] { claim = claimName(path, "status file", ForTheStep, make); });
        ASSERT_EQ(claim, Claim::Made);
        EXPECT_EQ(folder.read(name), "ours");
        EXPECT_EQ(folder.read("victim"), "carol's\n");

        const Strings aside = besides(name);
        // An exact count: it also shows that no temporary entry is left behind under a name with
        // the same beginning.
        ASSERT_EQ(aside.size(), holder.keptAside ? 1u : 0u);
        struct stat kept {};
        if (holder.keptAside) {
            ASSERT_EQ(lstat(aside[0].c_str(), &kept), 0);
            EXPECT_EQ(kept.st_uid, Another);
            // A FIFO is not read, because opening one for reading waits for a writer.
            if (!S_ISFIFO(kept.st_mode)) {
                EXPECT_EQ(readFile(S_ISDIR(kept.st_mode) ? aside[0] + "/mine" : aside[0]), "bob's\n");
            }
            EXPECT_TRUE(aside[0].starts_with((path + ".aside.").c_str()));
        }
        // The system's own leftovers go unremarked.
        const bool logs = holder.maker != RootUid;
        ASSERT_EQ(logged.size(), logs ? 1u : 0u);
        if (logs) {
            EXPECT_TRUE(logged[0].starts_with("a.1.0 The status file " + std::string(path.c_str()))) << logged[0];
            EXPECT_NE(logged[0].find("(uid=" + std::to_string(holder.maker) + ")"), std::string::npos) << logged[0];
            // The message has to end with what really happened: the path found in the folder for
            // an entry moved aside, or the word that it was removed.
            const string fate =
                holder.keptAside ? "; it is moved aside to " + string(aside[0].c_str()) + ".\n" : string("removed.\n");
            EXPECT_TRUE(logged[0].ends_with(fate.c_str())) << logged[0];
        }
    }
    // Makes sure that the run used the way it is named for: the fallback after a refusal, or the
    // swap with no refusal at all.
    EXPECT_EQ(refusedRenames > 0, GetParam());
}

TEST_P(SharedFolder, ADirectoryOfTheOwnerCanBeReused)
{
    const string path = folder / "a.1.0";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), Owner, Owner), 0);
    const auto make = [](const string& at) { return mkdir(at.c_str(), 0700) == 0; };
    // Decides whether what is found may stay. The first claim finds the owner's directory and
    // keeps it; after the chown the same directory is refused, moved aside and replaced.
    const auto reuse = [](const struct stat& found) { return S_ISDIR(found.st_mode) && found.st_uid == Owner; };
    EXPECT_EQ(claimName(path, "run directory", ForTheStep, make, reuse), Claim::Kept);
    ASSERT_EQ(chown(path.c_str(), Another, Another), 0);
    EXPECT_EQ(claimName(path, "run directory", ForTheStep, make, reuse), Claim::Made);
    // One entry in all, so the claim that was answered with Kept moved nothing.
    EXPECT_EQ(besides("a.1.0").size(), 1u);
}

// Where rename swaps nothing, the name is free a moment after each move: one who takes it back each time wins.
TEST_P(SharedFolder, ANameTakenBackEachTimeIsRefusedNamingTheTaker)
{
    const string path = folder / "hostfile";
    const auto make = [&](const string& at) {
        // Plays the other user: when the name itself is to be made, a directory of uid 4242 gets
        // there first and the mkdir below fails. Made at another path, as for a swap, the
        // directory succeeds.
        if (at == path) {
            mkdir(path.c_str(), 0777);
            chown(path.c_str(), Another, Another);
        }
        return mkdir(at.c_str(), 0700) == 0;
    };
    Claim claim = Claim::Made;
    const std::vector<std::string> logged =
        callsLoggedBy(Debug::Always, [&] { claim = claimName(path, "machine file", ForTheStep, make); });
    if (!GetParam()) {
        EXPECT_EQ(claim, Claim::Made) << "a swap never frees the name";
        return;
    }
    EXPECT_EQ(claim, Claim::Failed);
    // The error must outlast the logging, since the caller reads it after claimName() has
    // returned.
    EXPECT_EQ(errno, EEXIST);
    ASSERT_FALSE(logged.empty());
    // The two spaces after "user" are the empty place of a name, so the test counts on uid 4242
    // having no account.
    EXPECT_EQ(logged.back(), "a.1.0 The machine file " + std::string(path.c_str()) +
                                 " is taken again by user  (uid=4242) each time it is freed; it is not claimed.\n");
}

// A name that the caller chose may lie in any folder: with the caller's rights, only what the caller could move or
// remove by hand leaves the name, and anything else stays as it was.
TEST_P(SharedFolder, WithTheCallersRightsOnlyWhatTheCallerMayMoveLeaves)
{
    struct Case {
        const char* folder;
        mode_t mode;
        uid_t maker;
        Claim claim;
    };
    // The folder's mode decides. In an open folder anyone may move entries, even root's file; with
    // the sticky bit only the owner of the entry or of the folder may; mode 0755 lets none but
    // root write.
    const Case cases[] = {
        {"open", 0777, Another, Claim::Made},
        {"sticky", 01777, Another, Claim::Failed},
        {"system", 0755, RootUid, Claim::Failed},
    };
    Claimant caller = ForTheStep;
    caller.withCallersRights = true;
    const auto make = [](const string& at) { return mkdir(at.c_str(), 0755) == 0; };
    for (const Case& tried : cases) {
        SCOPED_TRACE(tried.folder);
        const string shared = folder / tried.folder;
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        // The mode is set by chmod because the umask would take bits from the one given to mkdir.
        ASSERT_EQ(chmod(shared.c_str(), tried.mode), 0);
        const string directory = shared + "/ckpt", file = shared + "/passwd";
        ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
        ASSERT_EQ(chown(directory.c_str(), tried.maker, tried.maker), 0);
        writeTo(file, "root's\n");

        // Switched only now, since the entries above need root to make them. The object lasts to
        // the end of the turn, so the next case is set up with root's rights again.
        const EffectiveUser owner(Owner);
        ASSERT_TRUE(owner.switched());
        EXPECT_EQ(claimName(directory, "checkpoint directory", caller, make), tried.claim);
        EXPECT_EQ(claimName(file, "checkpoint directory", caller, make), tried.claim);
        struct stat found {};
        ASSERT_EQ(lstat(directory.c_str(), &found), 0);
        EXPECT_EQ(found.st_uid, tried.claim == Claim::Made ? Owner : tried.maker);
        // After a successful claim a directory stands in place of the file, so reading it gives
        // nothing and "gone" is used.
        EXPECT_EQ(readFile(file).value_or("gone"), tried.claim == Claim::Made ? "gone" : "root's\n");
    }
}

bool connects(const string& path)
{
    const QvSocket socket = QvSocket::connectUnix(path);
    return socket.isOpen();
}

// The name of a socket is bound in the folder, where an address has room for little more than the folder's name.
TEST_P(SharedFolder, ASocketIsBoundWhereverItsNameFits)
{
    // Fills up to 59 characters, slash included, so the temporary directory's own path may have 58
    // at most. The longer socket name adds 35, which makes 94 of the 108 bytes of a Unix address:
    // a long suffix for a temporary name would not fit.
    const string longFolder = folder / std::string(58 - folder.path().length(), 'c').c_str();
    ASSERT_EQ(longFolder.length(), 59);
    ASSERT_EQ(mkdir(longFolder.c_str(), 01777), 0);
    const Claimant own{geteuid(), getegid(), Administrator, {}};
    for (const string& path : {folder / ".regmgr_sun", longFolder + "/.n1.corval.test.1234.5.0_child_sun"}) {
        SCOPED_TRACE(path.c_str());
        const QvSocket first = QvSocket::listenUnix(path, 0600, own);
        ASSERT_TRUE(first.isOpen()) << errno;
        EXPECT_TRUE(connects(path));

        // Swaps the socket's name for another user's directory, which the second claim has to move
        // out of the way. The first socket is still open but has lost its name, so the connection
        // below can reach only the second.
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
        ASSERT_EQ(chown(path.c_str(), Another, Another), 0);
        const QvSocket second = QvSocket::listenUnix(path, 0600, ForTheStep);
        ASSERT_TRUE(second.isOpen()) << errno;
        EXPECT_TRUE(connects(path));
        struct stat made {};
        ASSERT_EQ(lstat(path.c_str(), &made), 0);
        EXPECT_TRUE(S_ISSOCK(made.st_mode));
        EXPECT_EQ(made.st_uid, Owner);
        // ACCESSPERMS masks off the file type, so that the permissions alone are compared.
        EXPECT_EQ(made.st_mode & ACCESSPERMS, 0600u);
    }
    EXPECT_EQ(refusedRenames > 0, GetParam());
}

// Runs the whole fixture twice. The parameter is the value for renameRefusesFlags, and the second
// argument turns it into the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Rename, SharedFolder, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TakesNoFlags" : "SwapsNames"; });

} // namespace
