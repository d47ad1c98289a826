// Reading job command files.
#include "job/JobCommandFile.h"

#include <gmock/gmock.h>
#include <unistd.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Parses job command texts and checks either the job that comes out or the words of the complaint.
// usersJob parses with one fixed submission, whose number, host, directory and script turn up
// again in the checks as names and defaults. complaintAbout adds qvparseV and turns the outcome
// into text, so that one table can hold accepted and refused input alike.
Ref<Job> usersJob(const string& text)
{
    return parseJobCommands(text, "my.job", {12, "s.x", "/work", "/work/script"});
}

std::string complaintAbout(const string& text)
{
    try {
        // qvparseV runs on what the parser let through, so a row of the table may be refused by
        // either of them.
        qvparseV(*usersJob(text));
    } catch (const QvError& error) {
        return error.explain().c_str();
    }
    return "accepted";
}

TEST(JobCommandFile, StepsAreIndependentAndHaveDefaults)
{
    const Ref<Job> job = usersJob(R"(
        # a comment
        step
        Job_Type = MPICH
        executable = /bin/solver
        environment = A=1 2; B=x=y
        environment = C=
        umask = 027
        hold = usersys
        restart = yes
        cpu_limit = 1:00, 2:00
        core_limit = unlimited, 1kb
        step
        resources = ConsumableMemory(1.5 kb)
    )");
    EXPECT_EQ(job->name, "s.x.12");
    EXPECT_EQ(job->credential.uid, geteuid());

    const Step& first = *job->getStep("s.x.12.0");
    EXPECT_EQ(first.mode, Step::PARALLEL);
    // This compares the whole word, so a flag set by mistake fails the test as surely as one left
    // out.
    EXPECT_EQ(first.stepVars.flags, STEPVARS_FLAG_MPICHJOB | STEPVARS_FLAG_RESTART);
    EXPECT_EQ(first.masterTask()->taskVars.executableBase(), "solver");
    // The two lines add up, and only the first equals sign divides name from value, so a value may
    // hold blanks or a second sign, or be empty.
    EXPECT_THAT(first.stepVars.environment, ElementsAre("A=1 2", "B=x=y", "C="));
    // Octal 027 masks nothing for the owner (---), write for the group (-W-) and everything for
    // others (RWX).
    EXPECT_EQ(first.umask, "----W-RWX");
    EXPECT_TRUE(first.userHold() && first.systemHold());
    // The text gives the hard limit first, QvLimit the soft one: of hard 60 s and soft 120 s, the
    // soft value is cut to 60.
    EXPECT_EQ((*first.stepVars.limits)[LIMIT_CPU], (QvLimit{LIMIT_CPU, 60, 60}));
    EXPECT_EQ((*first.stepVars.limits)[LIMIT_CORE], (QvLimit{LIMIT_CORE, 1024, QvLimit::Unlimited}));

    const Step& second = *job->getStep("s.x.12.1");
    EXPECT_EQ(second.masterTask()->taskVars.executable, "/work/script");
    // The amount is kept in bytes: 1.5 * 1024 = 1536.
    EXPECT_EQ(amountOf(second.masterTask()->resourceReqs, ConsumableMemory), 1536);
    EXPECT_EQ(second.getAnyNonMasterTask(), nullptr);
    EXPECT_EQ(second.stepVars.initialDir, "/work");
    EXPECT_FALSE(second.stepVars.limits.allocated());
}

TEST(JobCommandFile, SaysWhatIsWrongAndWhere)
{
    // Line numbers start at 1. In the last row the second step asks for the name 0, which the
    // first step already has by default.
    const std::pair<const char*, const char*> cases[] = {
        {"step", "accepted"},
        {"job_name = x", "my.job: there is no line \"step\""},
        {"class = a\nstep", "line 1: a line \"step\" must come before class"},
        {"node\nstep", "line 1: expected \"keyword = value\""},
        {"step\ncolour = red", "line 2: unknown keyword colour"},
        {"owner = root\nstep", "line 1: only a scheduler can set owner"},
        {"step\nhosts = n1", "only a scheduler can set hosts"},
        {"step\nstate = running", "only a scheduler can set state"},
        {"step\nnotification =", "must be one of always, error, start"},
        {"step\ncpu_limit = 1:x", "must be a time"},
        {"step\ndata_limit = -1", "must be a number, or a size"},
        {"step\numask = 9", "must be an octal mask"},
        {"step\nnodes = 3, 2", "nodes must be"},
        {"step\nresources = a(1", "must be a list of name(amount)"},
        {"step\nenvironment = =1", "must be a list of NAME=value"},
        {"step\nnetwork = eth0", "must be an adapter, a protocol"},
        {"step\nexecutable =", "Step 0 has no executable"},
        {"step\nnodes = 2", "Step 0 is serial"},
        {"step\njob_type = parallel\ntasks_per_node = 0", "asks for no tasks"},
        {"step\nstep\nstep_name = 0", "Step 0 has the name of an earlier step"},
    };
    for (const auto& [text, complaint] : cases)
        EXPECT_THAT(complaintAbout(text), HasSubstr(complaint)) << text;
    EXPECT_THROW(qvparseM("/nonexistent", {}), QvError);
}

TEST(JobCommandFile, AUsersOwnJobIsHersWhateverOwnerItNames)
{
    const std::optional<Account> nobody = getpwnam_qv("nobody");
    ASSERT_TRUE(nobody);
    Submission hers{12, "s.x", "", "/work/script"};
    hers.owner = nobody;
    // The table above refuses this owner line; here the submission names an account, and that
    // account wins over the text.
    const Ref<Job> job = parseJobCommands("owner = root\nstep", "my.job", hers);
    EXPECT_EQ(job->credential.uid, nobody->uid);
    // The submission's directory is empty, so the step starts in the owner's home.
    EXPECT_EQ(job->getFirstJobStep()->stepVars.initialDir, nobody->home);
    EXPECT_THROW(parseJobCommands("unix_group = root\nstep", "my.job", hers), QvError);
}

} // namespace
