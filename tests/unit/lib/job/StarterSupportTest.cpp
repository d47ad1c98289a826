// Credentials, limits, the status file, file transfer and qvsetpenv.
#include "job/Credential.h"
#include "job/Limits.h"
#include "job/StatusFile.h"
#include "job/UserProgram.h"
#include "stream/NetFile.h"
#include "util/Files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Tests the parts that prepare and run a user's program, on real accounts, files and processes.
// The fixture gives a test a new directory and removes it with all its content afterwards. Work
// that changes or replaces the process itself runs in a child through EXPECT_EXIT, and its exit
// status or error output carries the result back.
class InDirectory : public testing::Test {
protected:
    // mkdtemp writes the final name over the X's in place, so the member holds the real path only
    // from here on.
    void SetUp() override { ASSERT_TRUE(mkdtemp(directory.data())); }
    void TearDown() override { std::filesystem::remove_all(directory.c_str()); }

    string directory = "/tmp/corval-test.XXXXXX";
};

using StatusFileTest = InDirectory;
const Claimant ForUs{geteuid(), getegid(), geteuid(), {}};
using NetFileTest = InDirectory;

TEST(CredentialTest, IsCheckedAgainstTheLocalAccounts)
{
    const Account nobody = *getpwnam_qv("nobody");
    Credential credential(nobody);
    string detail;
    EXPECT_EQ(credential.authorized(detail), Credential::OKAY);
    // The changes pile up: the wrong gid stays while the uid is checked, and verifyUid must still
    // report the uid.
    credential.gid = 0;
    EXPECT_EQ(credential.verifyGid(), Credential::GID_MISMATCH);
    credential.uid = nobody.uid - 1;
    EXPECT_EQ(credential.verifyUid(), Credential::UID_MISMATCH);
    credential.uname = "no such user";
    EXPECT_EQ(credential.authorized(detail), Credential::NOT_AUTHORIZED);
    EXPECT_TRUE(detail.contains("is not known"));
}

TEST(LimitsTest, OnlyThoseThatAreSetTravel)
{
    StepLimits sent;
    sent[LIMIT_NOFILE].soft = 64;
    sent[LIMIT_CKPT_TIME].hard = QvLimit::Unlimited;
    datum wire;
    ASSERT_TRUE(QvStream(wire).sendRecord(sent));
    // Two limits fit into 50 bytes only if those that are unset are left out.
    EXPECT_LT(wire.dsize(), 50);

    StepLimits received;
    // A value from before must not survive decoding, or the comparison with what was sent would
    // fail.
    received[LIMIT_CPU].hard = 5;
    ASSERT_TRUE(QvStream(wire).receiveRecord(received));
    EXPECT_TRUE(received == sent);
}

TEST(LimitsTest, AHardValueAloneBoundsTheSoftOne)
{
    const auto applyAndReport = [] {
        string reason;
        // Zeroed, so that a failing getrlimit leads to exit status 1.
        rlimit limit{};
        ProcessLimit{{LIMIT_NOFILE, QvLimit::Unset, 77}}.set("step", "test", reason);
        getrlimit(RLIMIT_NOFILE, &limit);
        _exit(limit.rlim_cur == 77 && limit.rlim_max == 77 ? 0 : 1);
    };
    // A lowered hard limit cannot be raised again without privilege, so the child takes it instead
    // of the test process.
    EXPECT_EXIT(applyAndReport(), testing::ExitedWithCode(0), "");
}

TEST_F(StatusFileTest, SurvivesReopeningAndATornRecord)
{
    {
        // The inner block closes this file, so everything checked later has to come from the disk.
        StatusFile file(directory, "a.1.0", ForUs);
        file.save(StatusFile::RUN_EPILOG, 1);
        file.save(StatusFile::ENV, "A=two\nlines");
        file.save(StatusFile::RUN_EPILOG, 2);
    }
    // Appends a record that stops short, as an interrupted write would leave it.
    FileDesc::open(StatusFile::pathOf(directory, "a.1.0").c_str(), O_WRONLY | O_APPEND).writeAll("102 B=to", 8);

    StatusFile file(directory, "a.1.0", ForUs);
    // This record follows the torn one in the file and must not be read as its continuation.
    file.save(StatusFile::ENV, "C= c");
    Strings variables;
    int saved = -1;
    int neverSaved = -1;
    // Environment entries add up over all records, while for a number the last record counts. A
    // kind that was not saved is no error and gives 0 in place of the -1 set above.
    EXPECT_EQ(file.restore(StatusFile::ENV, variables), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(file.restore(StatusFile::RUN_EPILOG, saved), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(file.restore(StatusFile::FREE_RSET, neverSaved), StatusFile::STATUS_FILE_OK);
    EXPECT_TRUE((variables == Strings{"A=two\nlines", "C= c"}));
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(neverSaved, 0);

    using Records = std::vector<std::pair<StatusFile::status_data, string>>;
    Records records;
    // This form keeps the order of the file and returns superseded values too, here the "1".
    EXPECT_EQ(file.restore({StatusFile::ENV, StatusFile::RUN_EPILOG}, records), StatusFile::STATUS_FILE_OK);
    EXPECT_TRUE((records == Records{{StatusFile::RUN_EPILOG, "1"},
                                    {StatusFile::ENV, "A=two\nlines"},
                                    {StatusFile::RUN_EPILOG, "2"},
                                    {StatusFile::ENV, "C= c"}}));
}

TEST_F(StatusFileTest, APlantedFileIsNeitherBelievedNorWritten)
{
    const string victim = directory + "/victim";
    // The 16 characters and the literal's closing zero byte make 17.
    const string planted("103 LD_PRELOAD=x", 17);
    for (auto* const plant : {symlink, link}) {
        const string path = StatusFile::pathOf(directory, "a.1.0");
        // Clears the name for the second round, because symlink and link both fail if it exists.
        unlink(path.c_str());
        ASSERT_TRUE(writeFile(victim, planted, 0600));
        ASSERT_EQ(plant(victim.c_str(), path.c_str()), 0);

        StatusFile file(directory, "a.1.0", ForUs);
        Strings variables;
        file.restore(StatusFile::PROLOG_ENV, variables);
        // Saving still has to succeed, and the comparison below shows that the bytes did not land
        // in the victim.
        EXPECT_EQ(file.save(StatusFile::RUN_EPILOG, 1), StatusFile::STATUS_FILE_OK);
        EXPECT_TRUE(variables.empty());
        EXPECT_TRUE(readFile(victim) == planted);
    }
}

TEST_F(NetFileTest, AFullDiskLeavesTheConversationIntact)
{
    const string content = string().append(200'001, 'x');
    ASSERT_TRUE(writeFile(directory + "/source", content, 0600));
    datum wire;
    QvStream sender(wire);
    for (int copy = 0; copy < 2; ++copy) {
        // Opened anew for each copy, since sending reads the descriptor to its end.
        FileDesc source = FileDesc::open((directory + "/source").c_str(), O_RDONLY);
        ASSERT_EQ(NetFile(sender, source, "source").send(), NetFile::Done);
    }
    // A directory can be opened for reading, but reading it fails, so the failure comes only once
    // the transfer has begun.
    FileDesc unreadable = FileDesc::open(directory.c_str(), O_RDONLY);
    ASSERT_EQ(NetFile(sender, unreadable, "directory").send(), NetFile::FileFailed);

    QvStream receiver(wire);
    FileDesc full = FileDesc::open("/dev/full", O_WRONLY);
    FileDesc target = FileDesc::open((directory + "/target").c_str(), O_WRONLY | O_CREAT, 0600);
    // Each write to /dev/full fails with ENOSPC. The receiver must still consume the whole first
    // file, or the second would start in the middle of it.
    EXPECT_EQ(NetFile(receiver, full, "full").receiveFile(), NetFile::FileFailed);
    EXPECT_EQ(NetFile(receiver, target, "target").receiveFile(), NetFile::Done);
    // The sender's own failure arrives as a failed file, not a broken stream. After it nothing is
    // left, which does count as a stream failure.
    EXPECT_EQ(NetFile(receiver, target, "target").receiveFile(), NetFile::FileFailed);
    EXPECT_EQ(NetFile(receiver, target, "target").receiveFile(), NetFile::StreamFailed);
    EXPECT_TRUE(readFile(directory + "/target") == content);
}

TEST(UserProgramTest, FillsTheLoginDefaultsAndEntersTheLastDirectory)
{
    const Account self = *getpwuid_qv(getuid());
    const Strings environment{UserEnvironmentMarker, "USER=", "PWD=/nowhere", "SHELL=mine", "PWD=/usr"};
    // pwd -P asks the kernel and not $PWD, so it shows the directory really entered. The output
    // goes to stderr because EXPECT_EXIT matches only that.
    const Strings arguments{"/bin/sh", "-c", "echo $USER:$HOME:$SHELL:$(pwd -P) >&2"};
    // The empty USER and the absent HOME come from the account, SHELL keeps its given value, and
    // the later PWD wins.
    EXPECT_EXIT(qvsetpenv(self.name, nullptr, environment, arguments), testing::ExitedWithCode(0),
                (self.name + ':' + self.home + ":mine:/usr").c_str());
}

} // namespace
