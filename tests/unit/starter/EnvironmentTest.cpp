// The variables of a step, and the user environment prolog's way of adding some.
#include "starter/Environment.h"

#include "job/JobCommandFile.h"
#include "starter/PrologOutput.h"

#include <gtest/gtest.h>

namespace starter {
namespace {

struct StepEnvironment {
    explicit StepEnvironment(const string& keywords)
        : job((QvMachine::useForTable(),
               parseJobCommands("step\n" + keywords, "test", {7, "head", "/", "a.out", true})))
    {
        env.initPrologEnv(0);
        env.initTaskEnv();
        env.initRSetEnv();
    }

    const Ref<Job> job;
    Environment env{*job->getFirstJobStep(), nullptr};
};

// The entries that begin so, in their order.
std::string select(const Strings& variables, const Strings& prefixes)
{
    Strings selected;
    for (const string& variable : variables)
        for (const string& prefix : prefixes)
            if (variable.starts_with(prefix))
                selected.push_back(variable);
    return join(selected, " | ").c_str();
}

TEST(EnvironmentTest, DescribesTheStep)
{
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
    for (const int count : {128, 129}) {
        StepEnvironment step("");
        step.env.initResourceList(Strings(count, "n"));
        EXPECT_EQ(select(step.env.getPrologEnv(), {"CORVAL_PROCESSOR_LIST"}).size(), count == 128 ? 22 + 2 * 128 : 0);
    }
}

TEST(EnvironmentTest, SetsVariablesWhereTheUserHasThem)
{
    StepEnvironment step("environment = PWDX=1; PWD=/home; MP_CHECKPOINT=yes\nckpt_dir = /d\nckpt_file = f");
    step.env.setPwdVar("/a");
    step.env.setPwdVar("/b");
    step.env.setCkptState("no");
    step.env.setCkptFile();
    EXPECT_EQ(select(step.env.getSSHEnv(), {"PWD", "MP_", "CORVAL_CKPT"}),
              "PWDX=1 | PWD=/b | MP_CHECKPOINT=no | CORVAL_CKPT_FILE=/d/f");

    string lines;
    const int count = step.env.setRestartEnv(lines);
    EXPECT_EQ(count, std::ssize(linesOf(lines)));
    EXPECT_TRUE(lines.starts_with("CORVAL_STEP_ID=" + step.job->id + ".0\n"));
}

TEST(EnvironmentTest, TheAdministratorsEpilogGetsNothingThatSteersIt)
{
    StepEnvironment step("environment = X_OWN=1");
    for (const char* const variable : {"LD_AUDIT=x", "PATH=x", "IFS=x", "ENV=x", "ENVY=x", "PYTHONPATH=x", "PERL5OPT=x",
                                       "Pwd=/gone", "CORVAL_JOB_STEP_EXIT_CODE=x", "X_KEPT=x"})
        step.env.addRecordedUserVar(variable);
    step.env.setMasterExitStatus(256);
    Strings given = step.env.getEpilogEnv();
    EXPECT_EQ(select(given, {"X_", "Pwd", "CORVAL_JOB_STEP"}), "X_KEPT=x | CORVAL_JOB_STEP_EXIT_CODE=256");
    std::erase_if(given, [](const string& variable) { return !variable.ends_with("=x"); });
    EXPECT_STREQ(join(given).c_str(), "ENVY=x X_KEPT=x");
}

// What the starter sets for other kinds of step is not the user's to give, nor who runs the program; what the starter
// itself sets in the user set for this step is passed on, also where it overwrote the user's entry.
TEST(EnvironmentTest, TheAdministratorsEpilogGetsNoNameOfTheStartersFromTheUser)
{
    StepEnvironment step("ckpt_dir = /d\nckpt_file = f");
    for (const char* const variable :
         {"CORVAL_HOSTFILE=/etc/shadow", "CORVAL_TOTAL_TASKS=999", "CORVAL_CKPT_FILE=/etc/shadow", "MP_CKPTDIR=/x",
          "MP_CHECKPOINT=yes", "RM_CPUTASK1=0", "RM_RSETTASK12=r", "SMPOPTSTASK3=x", "CORVAL_PROLOG_EXIT_CODE=0",
          "CHECKPOINT=yes", "KLCR_JOBID=1", "USER=root", "LOGNAME=root", "PWD=/", "PWD=/etc", "RM_CPUTASK=kept",
          "RM_CPUTASK1X=kept", "CORVAL_STEP_IDX=kept"})
        step.env.addRecordedUserVar(variable);
    step.env.setPwdVar("/");
    step.env.setCkptFile();
    step.env.addUserVar(Variable::TotalTasks, "4");
    EXPECT_EQ(select(step.env.getEpilogEnv(),
                     {"CORVAL_", "MP_", "RM_", "SMP", "CHECKPOINT", "KLCR", "USER", "LOGNAME", "PWD"}),
              "USER= | CORVAL_CKPT_FILE=/d/f | PWD=/ | RM_CPUTASK=kept | RM_CPUTASK1X=kept | CORVAL_STEP_IDX=kept | "
              "CORVAL_TOTAL_TASKS=4 | " +
                  select(step.env.getPrologEnv(), {"CORVAL_", "MP_", "RM_", "SMP", "CHECKPOINT", "KLCR"}));
}

TEST(PrologOutputTest, TakesCompleteEnvLinesInAnyPieces)
{
    const string longest = "A=" + string().append(PrologOutput::LineLimit - 2 - 6, 'x');
    const string output = "env FOO=bar baz\nexport B=1\nenv C 1\nenv =x\nenviron\tD=\nenv " + longest + "\nenv " +
                          longest + "x\nenv E=1\nenv LOST=1";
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
