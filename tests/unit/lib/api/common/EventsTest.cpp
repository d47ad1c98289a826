// Events on the wire, and their delivery to schedulers that listen on loopback.
#include "api/common/SchedulerRegistrationManager.h"
#include "fwork/Listener.h"

#include <gmock/gmock.h>
#include <thread>

using testing::ElementsAre;

namespace {

Ref<RmEvent> overTheWire(RmEvent& event)
{
    datum record;
    QvStream out(record);
    EXPECT_TRUE(event.routeFastPath(out) && out.endofrecord());
    QvStream in(std::as_const(record));
    const Ref<RmEvent> received = RmEvent::createNew(event.sub_type());
    EXPECT_TRUE(received->routeFastPath(in));
    return received;
}

TEST(Events, OnlyTheFifteenTagsMakeOneAndEachItsOwn)
{
    std::vector<int> tags;
    for (int tag = -1; tag <= QV_MaxType; ++tag)
        if (const Ref<RmEvent> event = RmEvent::createNew(QV_Type(tag))) {
            EXPECT_EQ(event->sub_type(), tag);
            EXPECT_EQ(event->eventType(), static_cast<int>(tags.size()));
            tags.push_back(tag);
        }
    EXPECT_THAT(tags, ElementsAre(187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 203, 204, 206));
}

TEST(Events, AMachineTravelsAsItIsWhenTheEventLeaves)
{
    const Ref<QvMachine> machine = QvMachine::allocate("n1.example");
    MachineUpdateRmEvent event(*machine);
    machine->set_startd_state("Busy");
    const Ref<RmEvent> received = overTheWire(event);
    const auto& machines = received->dataOf<MachineUpdateRmEvent>().machines;
    ASSERT_EQ(machines.size(), 1U);
    EXPECT_EQ(machines[0]->name, "n1.example");
    EXPECT_EQ(machines[0]->startd.state, "Busy");
    EXPECT_TRUE(machine->changes.anyChanged()) << "the central manager has yet to hear of the change";
}

// Events are written on the queue's thread while the scheduler changes its jobs, under their locks.
TEST(Events, AJobOrStepIsWrittenWhileOthersChangeItUnderItsLock)
{
    constexpr int Rounds = 300;
    const Ref<Job> job = makeRef<Job>();
    job->id = "s.example.1";
    job->name = "short";
    const Ref<Step> step = makeRef<Step>();
    job->steps.addStep(*step);
    const std::jthread writer([&](const std::stop_token& stop) {
        for (int round = 1; !stop.stop_requested(); ++round) {
            {
                const JobWriteLock hold(*job);
                job->name = round % 2 ? "a name that is too long to be kept inside the string" : "short";
            }
            const StepWriteLock hold(*step);
            step->umask = round % 2 ? "a mask that is too long to be kept inside the string" : "----W--W-";
            step->rc = round;
            step->startCount = round;
        }
    });
    for (int round = 0; round < Rounds; ++round) {
        AddJobRmEvent added(job);
        const Ref<Job> arrived = overTheWire(added)->dataOf<AddJobRmEvent>();
        ASSERT_TRUE(arrived && arrived->getFirstJobStep());
        EXPECT_THAT(arrived->name.c_str(), testing::AnyOf(testing::StrEq("short"), testing::StartsWith("a name")));
        EXPECT_EQ(arrived->getFirstJobStep()->rc, arrived->getFirstJobStep()->startCount);

        UpdateStepRmEvent updated(step);
        const Ref<Step> alone = overTheWire(updated)->dataOf<UpdateStepRmEvent>();
        ASSERT_TRUE(alone);
        EXPECT_THAT(alone->umask.c_str(), testing::AnyOf(testing::StrEq("----W--W-"), testing::StartsWith("a mask")));
        EXPECT_EQ(alone->rc, alone->startCount);
    }
}

// Notes the events that arrive at any of its listeners.
class Delivery : public testing::Test {
protected:
    struct Receiver : Concurrent<InboundTransAction> {
        bool accepts(const Caller&) const override { return true; }
        bool do_command() override
        {
            const Ref<RmEvent> event = receiveRmEvent(*stream, "test");
            if (!event)
                return false;
            const MutexLock hold(lock);
            received[caller->listener].push_back(
                event->eventType() == QVR_MACHINE_DOWN_EVENT ? event->dataOf<MachineDownRmEvent>() : event->name());
            return true;
        }
    };

    static void SetUpTestSuite()
    {
        Thread::enableThreading();
        commands.add<Receiver>(RmApiEventCmd, "RmApiEvent");
    }

    // Its listener lives as long as the process, as a daemon's does.
    Ref<SchedulerRegistration> scheduler(const char* id)
    {
        static auto* const listeners = new std::vector<ListenInfo*>();
        _tags[id] = static_cast<int>(listeners->size());
        _listeners[id] = listeners->emplace_back(new ListenInfo(commands, _tags[id]));
        EXPECT_TRUE(_listeners[id]->openTcp(0));
        const Ref<SchedulerRegistration> registration = makeRef<SchedulerRegistration>();
        registration->schedulerId = id;
        registration->schedulerHostname = "127.0.0.1";
        registration->schedulerPort = _listeners[id]->port();
        registration->registrationTime = 100;
        return registration;
    }

    void install(std::initializer_list<Ref<SchedulerRegistration>> schedulers)
    {
        SchedulerRegistrations list;
        for (const auto& one : schedulers)
            list.insert_last(one);
        manager.replaceSchedulerRegistrations(list);
    }

    void send(const char* text, const char* to = "")
    {
        const Ref<RmEvent> event = makeRef<MachineDownRmEvent>(text);
        event->schedulerId = to;
        manager.queueEvent(event);
    }

    Strings eventsUpTo(const char* last, const char* id)
    {
        for (const long deadline = Dispatcher::now() + Minute;; Thread::sleep(5)) {
            const MutexLock hold(lock);
            if (contains(received[_tags[id]], last) || Dispatcher::now() > deadline)
                return received[_tags[id]];
        }
    }

    static inline CommandTable commands;
    static inline Mutex lock;
    static inline std::map<int, Strings> received;
    SchedulerRegistrationManager manager;
    std::map<string, int> _tags;
    std::map<string, ListenInfo*> _listeners;
};

TEST_F(Delivery, EventsWaitInOrderForASchedulerThatIsAwayAndSurviveAReload)
{
    const auto here = scheduler("here");
    const auto away = scheduler("away");
    _listeners["away"]->close();
    install({here, away});
    send("a");
    send("b", "away");
    install({away, here});
    send("c");
    EXPECT_THAT(eventsUpTo("c", "here"), ElementsAre("a", "c"));
    ASSERT_TRUE(_listeners["away"]->openTcp(away->schedulerPort));
    EXPECT_THAT(eventsUpTo("c", "away"), ElementsAre("a", "b", "c"));
}

TEST_F(Delivery, ADisabledQueueGetsOneUpEventAndThenNothingUntilANewRegistration)
{
    const auto registration = scheduler("s");
    install({registration});
    SchedulerRegistration older = *registration;
    --older.registrationTime;
    manager.disableEventQueue(older);
    send("before");
    manager.disableEventQueue(*registration);
    manager.disableEventQueue(*registration);
    send("missed");
    install({registration});
    send("after");
    EXPECT_THAT(eventsUpTo("after", "s"), ElementsAre("before", "QVR_RESOURCE_MGR_UP_EVENT", "after"));
}

TEST_F(Delivery, EventsDoNotPileUpWithoutLimit)
{
    const auto registration = scheduler("gone");
    _listeners["gone"]->close();
    install({registration});
    const Ref<RmEvent> event = makeRef<MachineDownRmEvent>("n");
    for (size_t sent = 0; sent < 2 * SchedulerRegistrationManager::MostWaitingEvents + 1; ++sent)
        manager.queueEvent(event);
    EXPECT_FALSE(manager.getSchedulerRegistrations().first()->queueEnabled);
    install({});
}

} // namespace
