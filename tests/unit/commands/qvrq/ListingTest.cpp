// The words, ids and edge cases of qvrq's listings.
#include "commands/qvrq/Formats.h"
#include "commands/qvrq/LongListing.h"
#include "job/JobCommandFile.h"

#include <gmock/gmock.h>

namespace qvrq {

namespace {

using testing::HasSubstr;
using testing::Not;

Ref<Job> jobOf(const string& stepLines)
{
    QvMachine::useForTable();
    return parseJobCommands("step\n" + stepLines, "job", {1, "s.x", "/", "a", true});
}

std::string longListingOf(const Job& job)
{
    string out;
    DisplayStepLong({{job, *job.getFirstJobStep()}, false, true}, out);
    return out.c_str();
}

TEST(Listing, StateWords)
{
    const string psid = "a.very.long.host.name.of.a.scheduler.example.1234567.0";
    const std::tuple<string, const char*, string, Tally> cases[] = {
        {"state = unexpanded", "I", "Idle", Tally::Waiting},
        {"state = hold", "H", "Hold", Tally::Held},
        {"modify_hold = yes", "S", "System Hold", Tally::Held},
        {"move_hold = yes", "S", "System Hold (MoveJob)", Tally::Held},
        {"move_hold = yes\nhold = user", "HS", "User & System Hold (Move Job)", Tally::Held},
        {"state = pending\nhold = user", "P", "Pending", Tally::Pending},
        {"state = running\ncheckpointing = yes", "CK", "Checkpointing", Tally::Running},
        {"state = submission_err", "SX", "Submission Error", Tally::Nowhere},
        {"state = preempted", "E", "Preempted (user-initiated)", Tally::Preempted},
        {"state = preempted\npreempted_for = " + psid, "E", "Preempted (system-initiated-" + psid + ")",
         Tally::Preempted},
        {"state = preempt_pending\npreempted_for = x", "EP", "Preempt Pending (system-initiated)", Tally::Pending},
        {"state = resume_pending", "MP", "Resume Pending", Tally::Pending},
    };
    for (const auto& [lines, shortWord, longWord, tally] : cases) {
        const Ref<Job> job = jobOf(lines);
        const QVQ_STEP record{*job, *job->getFirstJobStep()};
        EXPECT_STREQ(record.shortStatus(), shortWord) << lines.c_str();
        EXPECT_STREQ(record.longStatus().c_str(), longWord.c_str());
        EXPECT_EQ(record.tally(), tally) << lines.c_str();
    }
}

TEST(Listing, IdsAreShortenedWhereTheyAreLong)
{
    const std::array<const char*, 3> cases[] = {
        {"host.example", "scheduler.examp", "host.1.0@scheduler.examp"},
        {"host.example", "scheduler.example", "host.1.0@scheduler.exam-"},
        {"abcdefghijklmnopqrstuvwxyz", "s", "abcdefghijklmnopq-.1.0@s"},
        {"abcdefghijklmnopqrstuvwxyz", "scheduler", "abcdefghijklmnopq-.1.0@sched-"},
    };
    for (const auto& [host, scheduler, expected] : cases) {
        const Ref<Job> job = jobOf("");
        job->identify(host, 1);
        job->scheddHost = scheduler;
        EXPECT_STREQ((QVQ_STEP{*job, *job->getFirstJobStep()}.CreateIdString(false).c_str()), expected);
    }
}

TEST(Listing, AStepMayLackTasksNodesAndIslandCounts)
{
    const Ref<Job> job = jobOf("stage_in = yes\ntopology = island");
    Step& step = *job->getFirstJobStep();
    EXPECT_THAT(longListingOf(*job), HasSubstr("Data Staging Script: a\n"));
    step.nodes.first()->tasks.clearList();
    EXPECT_THAT(longListingOf(*job), AllOf(HasSubstr(" Cmd: \n"), Not(HasSubstr("Staging Script"))));
    step.nodes.clearList();
    EXPECT_THAT(longListingOf(*job), AllOf(HasSubstr("island(0,0)"), Not(HasSubstr(" Cmd: "))));
}

TEST(Listing, EveryAffinityOptionKeepsItsPlace)
{
    const std::pair<string, const char*> cases[] = {
        {"", "Mcm Affinity Option:   \n"},
        {"mcm_affinity_options = mcm_mem_req", "Mcm Affinity Option:  MCM_MEM_REQ \n"},
        {"mcm_affinity_options = mcm_sni_none mcm_distribute", "Mcm Affinity Option: MCM_DISTRIBUTE  MCM_SNI_NONE\n"},
        {"mcm_affinity_options = mcm_accumulate mcm_sni_pref mcm_mem_none",
         "Mcm Affinity Option: MCM_ACCUMULATE MCM_MEM_NONE MCM_SNI_PREF\n"},
    };
    for (const auto& [lines, expected] : cases)
        EXPECT_THAT(longListingOf(*jobOf(lines)), HasSubstr(expected)) << lines.c_str();
}

TEST(Listing, TheHostTreeTakesAnyFanOut)
{
    constexpr int Hosts = 20'000;
    for (const auto& [fanOut, shown] : {std::pair(1, Hosts), std::pair(INT_MAX, Hosts), std::pair(-1, 1)}) {
        const Ref<Job> job = jobOf("job_type = parallel\nstate = running\ncluster = c\nfan_out = " + string(fanOut));
        MachineStatusSet& machines = job->getFirstJobStep()->details->scaleAcrossClusters.first()->machines;
        for (int host = 0; host < Hosts; ++host)
            machines.add(*QvMachine::locate("h" + string(host)));
        const Strings lines = linesOf(longListingOf(*job));
        EXPECT_EQ(std::ranges::count_if(lines, [](const string& line) { return line.ends_with(":IDLE"); }), shown);
    }
}

TEST(Listing, LongValuesAreCut)
{
    const string requests = FormatAdapterReqList(std::vector<AdapterReq>(100));
    EXPECT_EQ(requests.length(), 1023);
    EXPECT_TRUE(requests.ends_with("...)"));

    TaskInstance instance;
    EXPECT_EQ(FormatTaskInstance(instance), "null:-1:,");
    instance.machine.append(49, 'x');
    EXPECT_EQ(FormatTaskInstance(instance), instance.machine.substr(0, 47) + "-:-1:,");
}

} // namespace

} // namespace qvrq
