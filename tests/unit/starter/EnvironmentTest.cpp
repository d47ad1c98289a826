// The variables of a step, and the user environment prolog's way of adding some.
#include "starter/Environment.h"

#include "job/JobCommandFile.h"
#include "starter/PrologOutput.h"
#include "util/Files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace starter {
namespace {

using namespace std::literals;

// The keywords follow a step line, so they all belong to the job's first and only step.
Ref<Job> jobOf(const string& keywords)
{
    QvMachine::useForTable();
    return parseJobCommands("step\n" + keywords, "test", {7, "head", "/", "a.out", true});
}

// A step's environment after the same three calls in the same order, so that a test states only
// its keywords. With a status file, what is set is also recorded there for a successor to restore.
struct StepEnvironment {
    explicit StepEnvironment(const string& keywords, StatusFile* statusFile = nullptr)
        : job(jobOf(keywords)), env{*job->getFirstJobStep(), statusFile}
    {
        env.initPrologEnv(0);
        env.initTaskEnv();
        env.initRSetEnv();
    }

    // Declared before the environment because members are initialised in this order, and the
    // environment is made from a step of this job.
    const Ref<Job> job;
    Environment env;
};

// Takes a copy, so the caller's list keeps the order that other checks depend on.
Strings sorted(Strings variables)
{
    std::ranges::sort(variables);
    return variables;
}

// Plays a starter that has gone and the successor that takes over its step, a.1.0. The two share
// nothing but the status file in a directory made for each test: a test fills the file through a
// first StatusFile or with raw records, and then restore() builds the successor from it.
class SuccessorTest : public testing::Test {
protected:
    // mkdtemp writes the name it chose over the X's in the string itself, so every later use of
    // the directory has to come after this.
    void SetUp() override { ASSERT_TRUE(mkdtemp(directory.data())); }
    void TearDown() override { std::filesystem::remove_all(directory.c_str()); }

    // Adds records behind the back of the StatusFile. Each record ends with a null character, so
    // the text is taken as a view with its length; a plain C string would stop after the first
    // record.
    void append(std::string_view records) const
    {
        const string path = StatusFile::pathOf(directory, "a.1.0");
        ASSERT_TRUE(FileDesc::open(path.c_str(), O_WRONLY | O_APPEND).writeAll(records.data(), records.size()));
    }

    // The step's environment as a starter in recovery finds it.
    void restore(const string& keywords)
    {
        file.emplace(directory, "a.1.0", Ours);
        // Kept in a member because the environment is built on a step of this job and is used long
        // after this function returns.
        successorsJob = jobOf(keywords);
        successor.emplace(*successorsJob->getFirstJobStep(), &*file);
        // The prolog variables are deliberately not set up here: those that the successor has must
        // come from the file.
        successor->initTaskEnv();
        ASSERT_TRUE(successor->restore());
    }

    const Claimant Ours{geteuid(), getegid(), geteuid(), {}};
    string directory = "/tmp/corval-test.XXXXXX";
    std::optional<StatusFile> file;
    Ref<Job> successorsJob;
    std::optional<Environment> successor;
};

// The entries that begin so, in their order.
std::string select(const Strings& variables, const Strings& prefixes)
{
    Strings selected;
    // The entries set the order, not the prefixes, so the result shows which of two equal names
    // comes last.
    for (const string& variable : variables)
        for (const string& prefix : prefixes)
            if (variable.starts_with(prefix))
                selected.push_back(variable);
    return join(selected, " | ").c_str();
}

TEST(EnvironmentTest, DescribesTheStep)
{
    // With parallel_threads the user's 16 is overwritten and the starter's own 2 follows. Four
    // threads get four of the processors 0 to 4, namely 0, 2, 4 and then 1; RM_CPUTASK lists the
    // set sorted, so 7,2 becomes 2,7. The exit code 768 is a wait status, 3 times 256, hence 3.
    // The shape 4x8x4x4x2 makes 1024, and its first four sides divided by 4 give 1x2x1x1.
    const struct {
        const char* keywords;
        Strings prefixes;
        const char* expected;
    } cases[] = {
        {"job_type = pvm", {"CORVAL_STEP_TYPE", "CORVAL_STEP_ACCT"}, "CORVAL_STEP_ACCT= | CORVAL_STEP_TYPE="},
        {"job_type = mpich", {"CORVAL_STEP_TYPE"}, "CORVAL_STEP_TYPE=MPICH PARALLEL"},
        {"environment = OMP_NUM_THREADS=16", {"OMP"}, "OMP_NUM_THREADS=16"},
        {"environment = OMP_NUM_THREADS=16\nparallel_threads = 2\nhosts = a\ncpus = 8,9",
         {"OMP", "GOMP", "KMP"},
         "OMP_NUM_THREADS=2 | OMP_NUM_THREADS=2 | GOMP_CPU_AFFINITY=8,9 | KMP_AFFINITY=proclist=[8,9],explicit"},
        {"job_type = parallel\nparallel_threads = 4\ntasks_per_node = 3\nhosts = a\ncpus = 0,1,2,3,4 7,2",
         {"SMPOPTS", "RM_CPU"},
         "SMPOPTSTASK1=parthds=4:procs=0,2,4,1 | SMPOPTSTASK2=parthds=4:procs=7,2 | SMPOPTSCOUNT=3 | "
         "RM_CPUTASK1=0,1,2,3,4 | RM_CPUTASK2=2,7"},
        {"dstg_dependency = in\ndstg_in_exit_code = 768", {"QV_DSTG"}, "QV_DSTG_IN_EXIT_CODE=3"},
        {"job_type = torvex\ntv_shape = 4x8x4x4x2 torus mesh torus either\ntv_midplanes = m0 m1",
         {"CORVAL_TV_S", "CORVAL_TV_C", "CORVAL_TV_M"},
         "CORVAL_TV_SIZE=1024 | CORVAL_TV_SHAPE=1x2x1x1 | CORVAL_TV_CONNECTIVITY=Torus Mesh Torus Either | "
         "CORVAL_TV_MPS=m0,m1"},
        {"job_type = torvex",
         {"CORVAL_TV_S", "CORVAL_TV_C"},
         "CORVAL_TV_SIZE= | CORVAL_TV_SHAPE= | CORVAL_TV_CONNECTIVITY="},
    };
    for (const auto& [keywords, prefixes, expected] : cases)
        EXPECT_EQ(select(StepEnvironment(keywords).env.getTaskEnv(), prefixes), expected) << keywords;
}

TEST(EnvironmentTest, ListsAtMost128Hosts)
{
    // The name with its equals sign has 22 characters, and each host adds its one letter and a
    // blank. With 129 hosts the variable is left out altogether, not cut short.
    for (const int count : {128, 129}) {
        StepEnvironment step("");
        step.env.initResourceList(Strings(count, "n"));
        EXPECT_EQ(select(step.env.getPrologEnv(), {"CORVAL_PROCESSOR_LIST"}).size(), count == 128 ? 22 + 2 * 128 : 0);
    }
}

TEST(EnvironmentTest, SetsVariablesWhereTheUserHasThem)
{
    StepEnvironment step("environment = PWDX=1; PWD=/home; MP_CHECKPOINT=yes\nckpt_dir = /d\nckpt_file = f");
    // PWD is replaced where it stands, so the second call leaves one entry with the last value,
    // and PWDX, which only begins alike, is untouched. The checkpoint file was not given by the
    // user and goes to the end.
    step.env.setPwdVar("/a");
    step.env.setPwdVar("/b");
    step.env.setCkptState("no");
    step.env.setCkptFile();
    EXPECT_EQ(select(step.env.getSSHEnv(), {"PWD", "MP_", "CORVAL_CKPT"}),
              "PWDX=1 | PWD=/b | MP_CHECKPOINT=no | CORVAL_CKPT_FILE=/d/f");

    string lines;
    // The returned count must agree with the lines written, for whoever reads them by number.
    const int count = step.env.setRestartEnv(lines);
    EXPECT_EQ(count, std::ssize(linesOf(lines)));
    EXPECT_TRUE(lines.starts_with("CORVAL_STEP_ID=" + step.job->id + ".0\n"));
}

TEST(EnvironmentTest, TheAdministratorsEpilogGetsNothingThatSteersIt)
{
    StepEnvironment step("environment = X_OWN=1");
    // These come from the prolog's recorded output. Names are compared whole, so ENV goes and ENVY
    // stays, but without regard to case, so Pwd goes too. The user's own X_OWN from the job does
    // not reach this epilog at all.
    for (const char* const variable : {"LD_AUDIT=x", "PATH=x", "IFS=x", "ENV=x", "ENVY=x", "PYTHONPATH=x", "PERL5OPT=x",
                                       "Pwd=/gone", "CORVAL_JOB_STEP_EXIT_CODE=x", "X_KEPT=x"})
        step.env.addRecordedUserVar(variable);
    // The raw wait status is passed on: 256 stays 256 and is not turned into exit code 1.
    step.env.setMasterExitStatus(256);
    Strings given = step.env.getEpilogEnv();
    EXPECT_EQ(select(given, {"X_", "Pwd", "CORVAL_JOB_STEP"}), "X_KEPT=x | CORVAL_JOB_STEP_EXIT_CODE=256");
    // Nearly all entries above were given the value x, so whatever slipped through would be left
    // here beside the two expected.
    std::erase_if(given, [](const string& variable) { return !variable.ends_with("=x"); });
    EXPECT_STREQ(join(given).c_str(), "ENVY=x X_KEPT=x");
}

// What the starter sets for other kinds of step is not the user's to give, nor who runs the program; what the starter
// itself sets in the user set for this step is passed on, also where it overwrote the user's entry.
TEST(EnvironmentTest, TheAdministratorsEpilogGetsNoNameOfTheStartersFromTheUser)
{
    StepEnvironment step("ckpt_dir = /d\nckpt_file = f");
    // A name of the starter's that ends in a task number is held back for any number, as with
    // RM_CPUTASK1 and RM_RSETTASK12. Without a number, or with more text after it, the name is the
    // user's and is kept, and so is CORVAL_STEP_IDX, which only begins like one of the starter's.
    for (const char* const variable :
         {"CORVAL_HOSTFILE=/etc/shadow", "CORVAL_TOTAL_TASKS=999", "CORVAL_CKPT_FILE=/etc/shadow", "MP_CKPTDIR=/x",
          "MP_CHECKPOINT=yes", "RM_CPUTASK1=0", "RM_RSETTASK12=r", "SMPOPTSTASK3=x", "CORVAL_PROLOG_EXIT_CODE=0",
          "CHECKPOINT=yes", "KLCR_JOBID=1", "USER=root", "LOGNAME=root", "PWD=/", "PWD=/etc", "RM_CPUTASK=kept",
          "RM_CPUTASK1X=kept", "CORVAL_STEP_IDX=kept"})
        step.env.addRecordedUserVar(variable);
    // From here on the starter sets the values itself, over entries the user has just given. These
    // must appear below with the starter's values, not those of the user.
    step.env.setPwdVar("/");
    step.env.setCkptFile();
    step.env.addUserVar(Variable::TotalTasks, "4");
    // The entries of the user set come first, in their order, and the prolog's variables follow
    // unchanged.
    EXPECT_EQ(select(step.env.getEpilogEnv(),
                     {"CORVAL_", "MP_", "RM_", "SMP", "CHECKPOINT", "KLCR", "USER", "LOGNAME", "PWD"}),
              "USER= | CORVAL_CKPT_FILE=/d/f | PWD=/ | RM_CPUTASK=kept | RM_CPUTASK1X=kept | CORVAL_STEP_IDX=kept | "
              "CORVAL_TOTAL_TASKS=4 | " +
                  select(step.env.getPrologEnv(), {"CORVAL_", "MP_", "RM_", "SMP", "CHECKPOINT", "KLCR"}));
}

// Both epilogs of a successor get what the starter's would have had, and a note that names nothing of the starter's
// gives nothing.
TEST_F(SuccessorTest, GetsWhatTheStarterSetAndTheUserGave)
{
    const string keywords = "environment = PWD=/submitted; OWN=1\nckpt_dir = /d\nckpt_file = f";
    // This file is written through the first environment, and the successor later opens it anew by
    // its path.
    StatusFile starters(directory, "a.1.0", Ours);
    StepEnvironment step(keywords, &starters);
    step.env.addPrologVar(Variable::HostFile, "/x/a.1.0.machinefile");
    step.env.setPrologExitStatus(0);
    // The checkpoint's variables are set before the user environment prolog runs.
    step.env.setCkptFile();
    // PWD is an ordinary variable the prolog may change. The names that begin with CORVAL_ are the
    // starter's, and the values given here must not reach the administrator's epilog.
    for (const char* const variable :
         {"FROM=prolog", "PWD=/prolog", "CORVAL_TOTAL_TASKS=999", "CORVAL_PID=1", "CORVAL_CKPT_FILE=/etc/shadow"})
        step.env.addRecordedUserVar(variable);
    step.env.setUePrologExitStatus(0);
    for (int task = 0; task < 3; ++task)
        step.env.setPwdVar("/");
    step.env.addUserVar(Variable::TotalTasks, "4");
    step.env.setMasterExitStatus(256);
    // Four damaged notes: a name that is not the starter's, a name without a value, an entry
    // without its verb, and an unknown verb. Restoring must still succeed and take nothing from
    // them. A proper note reads "108 set PWD=/".
    append("108 add LD_PRELOAD=/x.so\0"
           "108 set CORVAL_HOSTFILE\0"
           "108 CORVAL_TOTAL_TASKS=9\0"
           "108 move PWD=/etc\0"sv);

    restore(keywords);
    const Strings epilog = step.env.getEpilogEnv();
    // The process id is that of this process, not the 1 given by the prolog, and the total of 4
    // replaces the 999.
    EXPECT_EQ(
        select(epilog, {"CORVAL_HOSTFILE", "CORVAL_TOTAL", "CORVAL_PID", "CORVAL_CKPT", "PWD", "CORVAL_JOB_STEP"}),
        "CORVAL_CKPT_FILE=/d/f | PWD=/ | CORVAL_TOTAL_TASKS=4 | CORVAL_PID=" + string(getpid()) +
            " | CORVAL_HOSTFILE=/x/a.1.0.machinefile | CORVAL_JOB_STEP_EXIT_CODE=256");
    // Sorted because the successor may list the same entries in another order.
    EXPECT_EQ(sorted(successor->getEpilogEnv()), sorted(epilog));
    // In the same order too, for a program that takes the last of two entries.
    const auto userSet = [](const Strings& variables) { return select(variables, {"FROM", "PWD", "CORVAL_CKPT"}); };
    EXPECT_EQ(userSet(successor->getUeEpilogEnv()), userSet(step.env.getUeEpilogEnv()));
    EXPECT_EQ(sorted(successor->getUeEpilogEnv()), sorted(step.env.getUeEpilogEnv()));
    // Each task of a parallel step sets the same directory again.
    EXPECT_EQ(std::ranges::count(split(*readFile(StatusFile::pathOf(directory, "a.1.0")), {"", 1}), "108 set PWD=/"),
              1);
}

// What a starter of before wrote: the user's entries and the recorded part of the prolog set, nothing of its own.
TEST_F(SuccessorTest, ReadsTheFileOfAStarterOfBefore)
{
    {
        // Only creates the file. The object is gone before the old records are appended by hand.
        StatusFile made(directory, "a.1.0", Ours);
    }
    append("8 1\0"
           "102 FROM=prolog\0"
           "103 CORVAL_STEP_ID=a.1.0\0"
           "103 CORVAL_PROLOG_EXIT_CODE=0\0"sv);
    // The step id expected below is the a.1.0 of the record and not that of the job made here,
    // which shows that the prolog's variables come from the file.
    restore("");
    EXPECT_EQ(select(successor->getEpilogEnv(), {"FROM", "CORVAL_"}),
              "FROM=prolog | CORVAL_STEP_ID=a.1.0 | CORVAL_PROLOG_EXIT_CODE=0");
}

TEST(PrologOutputTest, TakesCompleteEnvLinesInAnyPieces)
{
    // With "env " in front and the newline behind, this line is one character short of LineLimit.
    // The same line with one more x reaches the limit and is dropped whole.
    const string longest = "A=" + string().append(PrologOutput::LineLimit - 2 - 6, 'x');
    // A value keeps its blanks, a name may be empty, and the first word need only begin with env
    // and may be followed by a tab. Lines without an equals sign are skipped. E=1 shows that
    // reading goes on after the line that was too long, and LOST is not taken because its line
    // never ends.
    const string output = "env FOO=bar baz\nexport B=1\nenv C 1\nenv =x\nenviron\tD=\nenv " + longest + "\nenv " +
                          longest + "x\nenv E=1\nenv LOST=1";
    // Single characters, pieces that cut through words and lines, and the whole output at once
    // must give the same variables, so the reader has to keep an unfinished line between calls.
    for (const int piece : {1, 7, output.length()}) {
        Strings variables;
        PrologOutput reader([&](const string& variable) { variables.push_back(variable); });
        for (int start = 0; start < output.length(); start += piece)
            reader.take(output.substr(start, piece));
        EXPECT_TRUE((variables == Strings{"FOO=bar baz", "=x", "D=", longest, "E=1"})) << piece;
    }
}

} // namespace
} // namespace starter
