// Job records on the wire, and what a step knows about itself.
#include "job/JobCommandFile.h"
#include "job/Placement.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;

// Sends jobs through an in-memory stream and checks what arrives, along with the answers a step
// gives about its tasks and machines. jobOf parses a text, encoded writes the job as one record,
// and decoded reads such bytes back. The machine table is set up once for the suite, before the
// first test places a step.
class JobRecords : public testing::Test {
protected:
    static void SetUpTestSuite() { QvMachine::useForTable(); }

    static Ref<Job> jobOf(const string& text) { return parseJobCommands(text, "job", {7, "s.x", "/work", "a", true}); }

    static datum encoded(Context& record, RouteFlag flag = {})
    {
        datum bytes;
        QvStream stream(bytes);
        stream.setRouteFlag(flag);
        EXPECT_TRUE(stream.sendRecord(record));
        return bytes;
    }

    // Without a job to fill, the decoder supplies a new one. A null result means that the bytes
    // were refused, which the test with cut records relies on.
    static Ref<Job> decoded(const datum& bytes, Ref<Job> into = nullptr)
    {
        QvStream stream(bytes);
        return Element::route_decode(stream, into) ? into : nullptr;
    }
};

// The lines before "node" shape the first node, with two tasks, and those after it the second,
// with one task on each of two or three machines.
constexpr const char* Parallel = R"(
    step
    job_type = parallel
    environment = TOKEN=secret
    step_resources = ConsumableCpus(100)
    tasks_per_node = 2
    resources = consumablecpus(1)
    node_resources = ConsumableCpus(10)
    node
    nodes = 2, 3
)";

TEST_F(JobRecords, ADefaultRecordIsAFewWordsOnTheWire)
{
    Job job;
    job.steps.addStep(*makeRef<Step>());
    EXPECT_LE(encoded(job).dsize(), 80);
}

TEST_F(JobRecords, ADecodedJobHasItsStepsMachinesAndStatuses)
{
    const Ref<Job> sent = jobOf(Parallel);
    // The first machine listed takes the first node and the master task; the names are out of
    // alphabetical order to show that the given order is kept.
    placeStep(*sent->getFirstJobStep(), {"c.x", "a.x", "b.x"});
    Status& status = *sent->getFirstJobStep()->machines->attributeOf("a.x");
    status.state = Status::STATE_REJECTED;
    status.stepUsage.edit().ru_maxrss = 5;

    const Ref<Job> job = decoded(encoded(*sent));
    ASSERT_TRUE(job);
    const Step& step = *job->getStep("s.x.7.0");
    EXPECT_EQ(step.job(), job.get());
    EXPECT_EQ(step.resmgrid(), "s.x.7.0@s.x");
    EXPECT_EQ(step.masterTaskMachine(), "c.x");
    EXPECT_EQ(step.nodeCount(), 3);
    EXPECT_EQ(step.taskInstanceCount(), 4);
    // 100 for the step, 10 for the one machine of the first node and 1 for each of its two tasks
    // make 112.
    EXPECT_EQ(step.accountingTotalConsumableUsed(ConsumableCpus), 112);
    EXPECT_TRUE(step.machines->attributeOf("a.x")->isTerminated());
    EXPECT_EQ(step.machines->attributeOf("a.x")->stepUsage->ru_maxrss, 5);
    EXPECT_FALSE(step.energy.allocated());

    Strings walk;
    // The master task comes first, with the id -1, and is not among the four instances counted
    // above.
    step.traverseTaskInstances([&](const TaskInstance& instance) { walk.push_back(instance.machine + instance.id); });
    EXPECT_THAT(walk, ElementsAre("c.x-1", "c.x0", "c.x1", "a.x2", "b.x3"));
}

TEST_F(JobRecords, TheEnvironmentNeverGoesToACommand)
{
    const Ref<Job> job = jobOf(Parallel);
    const auto holdsSecret = [&](QV_RouteDaemon receiver) {
        const datum bytes = encoded(*job, {QV_XactResd, receiver, QueryJobsCmd});
        return string(bytes.dptr(), bytes.dsize()).contains("secret");
    };
    // This shows that the search can find the text at all; without it, the next check would prove
    // nothing.
    EXPECT_TRUE(holdsSecret(QV_XactStarter));
    EXPECT_FALSE(holdsSecret(QV_XactCommand));
}

TEST_F(JobRecords, DecodingIntoAJobReplacesItAndFreesItsOldSteps)
{
    const Ref<Job> job = jobOf("remote_cluster = far\nstep\nstep");
    // The reference keeps the old step alive after the job drops it, so that its link to the job
    // can still be read.
    const Ref<Step> old = job->getFirstJobStep();
    ASSERT_TRUE(decoded(encoded(*jobOf("step")), job));
    EXPECT_EQ(job->stepCount(), 1);
    // What the new record does not mention must go back to its default, not keep the old value.
    EXPECT_FALSE(job->clusterInfo->isRemote());
    EXPECT_EQ(old->job(), nullptr);
}

TEST_F(JobRecords, ACutJobIsRefusedWhereverItIsCut)
{
    const Ref<Job> job = jobOf(Parallel);
    placeStep(*job->getFirstJobStep(), {"a.x", "b.x"});
    datum whole = encoded(*job);
    constexpr int Mark = 4;
    // Each prefix gets a record mark of its own, so the record looks whole and only its content
    // ends early. The full length is left out, since that would decode.
    for (int length = 4; length < whole.dsize() - Mark; length += 4) {
        datum cut;
        QvStream stream(cut);
        ASSERT_TRUE(stream.routeBytes(const_cast<char*>(whole.dptr()) + Mark, length) && stream.endofrecord());
        EXPECT_FALSE(decoded(cut)) << length;
    }
}

TEST_F(JobRecords, UsagesAddUpButTheResidentSizeIsAMaximum)
{
    rusage64 process;
    process.ru_utime = {1, 600'000};
    process.ru_maxrss = 10;
    process.ru_nivcsw = 3;
    Status status;
    status.accumRusage(process);
    status.accumRusage(process);
    // Twice 1.6 s is 3.2 s, so the microseconds must carry into the seconds.
    EXPECT_EQ(status.stepUsage->ru_utime.tv_sec, 3);
    EXPECT_EQ(status.stepUsage->ru_utime.tv_usec, 200'000);
    EXPECT_EQ(status.stepUsage->ru_maxrss, 10);
    EXPECT_EQ(status.stepUsage->ru_nivcsw, 6);
}

} // namespace
