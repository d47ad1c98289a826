// Policy texts, their windows, and how a cycle begins.
#include "resmgr/power/PolicyQueue.h"
#include "tests/unit/support/LocalTime.h"
#include "util/Debug.h"

#include <future>
#include <gmock/gmock.h>

using namespace resmgr;

namespace {

// For texts that must be valid: value() throws on a refused one, which fails the test at once.
PowerWindow window(const char* text)
{
    return parsePowerManagementPolicy(text).value();
}

TEST(PolicyText, IsRefusedUnlessItDescribesAWindow)
{
    // The fields are minute, hour, day, month, weekday and duration. Besides a missing, zero or
    // unreadable duration and values out of range, a reversed range (5-1), a step of zero, an
    // empty list item and a surplus field are refused. So is 30 February: each field is in range,
    // but the date never comes.
    for (const char* text : {"", "night", "0 22 * * *", "0 22 * * * 0", "0 22 * * * x", "60 * * * * 5", "* 24 * * * 5",
                             "* * 0 * * 5", "* * * 13 * 5", "* * * * 7 5", "5-1 * * * * 5", "*/0 * * * * 5",
                             ", * * * * 5", "-1 * * * * 5", "0 0 30 2 * 5", "0 0 * * * 5 6"})
        EXPECT_FALSE(parsePowerManagementPolicy(text)) << text;
}

TEST(PolicyText, NamesTheNextOccurrence)
{
    const char* const cases[][3] = {
        {"0 22 * * 1-5 60", "2026-03-02 22:00", "2026-03-02 22:00"},
        {"0 22 * * 1-5 60", "2026-03-06 22:00:01", "2026-03-09 22:00"},
        {"*/20,5 * * * * 1", "2026-12-31 23:41", "2027-01-01 00:00"},
        {"0 0 29 2 * 1", "2026-03-02 00:00", "2028-02-29 00:00"},
        {"0 0 15 * 3 1", "2026-03-12 00:00", "2026-03-15 00:00"}, // the date or the weekday
        {"0 6 * * * 1", "2026-03-28 07:00", "2026-03-29 06:00"},  // summer time begins
        {"30 2 * * * 1", "2026-03-28 07:00", "2026-03-29 03:30"}, // that hour does not exist
    };
    for (const auto& [text, from, next] : cases) {
        const time_t origin = at(from);
        EXPECT_EQ(window(text).schedule.nextOccurrence(origin), at(next)) << text << " from " << from;
    }
}

TEST(Policies, AreSharedByTextsOfTheSameWindowOnly)
{
    PowerPolicyManagerList table;
    // Five texts give three policies. Those of a and b differ only in blanks and in how Monday to
    // Friday is written; c has other weekdays and d another duration. The text of e is refused, so
    // e gets no policy and is not among the nodes.
    table.addNode("a", "0 22 * * 1-5 60", false);
    table.addNode("b", "0  22 * * 5,4,3,2,1 60", false);
    table.addNode("c", "0 22 * * 1 60", false);
    table.addNode("d", "0 22 * * 1-5 61", false);
    table.addNode("e", "never", false);
    EXPECT_EQ(table.policies().size(), 3U);
    EXPECT_THAT(table.findMachinePMO("a")->node_list, testing::ElementsAre("a", "b"));
    EXPECT_EQ(table.findMachinePMO("e"), nullptr);
    // The policy that a shared stays, because b still uses it.
    table.removeNode("a");
    EXPECT_THAT(table.nodes(), testing::ElementsAre("b", "c", "d"));
}

TEST(Policies, CountOnlyWindowsFromTheFirstOnWithEnoughLeft)
{
    // The policy begins at 22:10, in the middle of a window, and that window does not count for
    // it. On the next day at 22:50 exactly 600 seconds are left until 23:00, which is enough; a
    // second later it is not.
    const PowerPolicyManager policy("", window("0 22 * * * 60"), at("2026-03-02 22:10"), true);
    EXPECT_FALSE(policy.check_in_time_range(at("2026-03-02 22:20"), 0));
    EXPECT_TRUE(policy.check_in_time_range(at("2026-03-03 22:50"), 600));
    EXPECT_FALSE(policy.check_in_time_range(at("2026-03-03 22:50:01"), 600));
    EXPECT_FALSE(policy.check_in_time_range(at("2026-03-04 21:59"), 0));
}

TEST(Policies, BeginTheirCycleWhereTheDaemonFindsThem)
{
    using Elements = std::vector<std::pair<PowerPolicyPhase, time_t>>;
    // The policy begins at 21:58, before the window of that day, so the cases differ only in when
    // the daemon looks. The 600 is the number of seconds that must be left for a running window to
    // be joined.
    const auto first = [](const char* text, const char* now) {
        PowerPolicyManager policy("", window(text), at("2026-03-02 21:58"), false);
        Elements elements;
        for (const PowerPolicyObject& element : firstElements(policy, at(now), 600))
            elements.emplace_back(element.power_management_phase, element.due);
        return elements;
    };
    const Elements tomorrow{{POWER_POLICY_START, at("2026-03-03 22:00")}};
    EXPECT_EQ(first("0 22 * * * 60", "2026-03-02 21:59"), (Elements{{POWER_POLICY_START, at("2026-03-02 22:00")}}));
    // At 22:55 only 300 seconds are left and at 23:30 the window is over, so both wait for the
    // next day. At 22:10 there are 50 minutes left: the running window is joined with its start,
    // already past, and its end, followed by tomorrow's start.
    EXPECT_EQ(first("0 22 * * * 60", "2026-03-02 22:55"), tomorrow);
    EXPECT_EQ(first("0 22 * * * 60", "2026-03-02 23:30"), tomorrow);
    EXPECT_EQ(first("0 22 * * * 60", "2026-03-02 22:10"), (Elements{{POWER_POLICY_LAST_START, at("2026-03-02 22:00")},
                                                                    {POWER_POLICY_LAST_END, at("2026-03-02 23:00")},
                                                                    tomorrow[0]}));
    // Windows that overlap.
    EXPECT_EQ(first("0 * * * * 90", "2026-03-02 22:10"), (Elements{{POWER_POLICY_START, at("2026-03-03 00:00")}}));
}

TEST(Policies, SayWhenNoOccurrenceFellInTheLastYear)
{
    // Static so that the receiver, which captures nothing, can reach it.
    static Strings errors;
    Debug::setReceiver([](DebugFlags, const string& text) { errors.push_back(text); }, Debug::Always);
    const auto first = [](const char* text) {
        PowerPolicyManager policy("", window(text), at("2026-03-02 11:00"), false);
        return firstElements(policy, at("2026-03-02 12:00"), 600);
    };
    // The last 29 February before March 2026 was in 2024, more than a year back. The search for it
    // is given up with an error, but the cycle still begins with the next one, in 2028.
    const std::vector<PowerPolicyObject> leapDay = first("0 0 29 2 * 60");
    EXPECT_THAT(errors, testing::ElementsAre("check_curr_timerange: ERROR: can't get the last interrupt id!\n"));
    // A daily policy has a recent occurrence and must add no error, hence the count of one below.
    first("0 0 * * * 60");
    Debug::setReceiver(nullptr, 0);
    EXPECT_EQ(errors.size(), 1U);
    ASSERT_EQ(leapDay.size(), 1U);
    EXPECT_EQ(leapDay[0].power_management_phase, POWER_POLICY_START);
    EXPECT_EQ(leapDay[0].due, at("2028-02-29 00:00"));
}

TEST(TimeDelayQueue, KeepsEqualItemsAndLetsItsActionAddMore)
{
    // Items are ordered by their due time alone, so the two due at the same moment are equal to
    // the queue, and neither may replace the other.
    struct Item {
        time_t due;
        bool operator<(const Item& other) const { return due < other.due; }
    };
    Thread::enableThreading();
    const time_t soon = time(nullptr) + 1;
    std::vector<time_t> seen;
    std::promise<void> done;
    TimeDelayQueue<Item> queue([&](const Item& item) {
        EXPECT_GE(time(nullptr), item.due);
        seen.push_back(item.due);
        // Adding from within the action must not block. The new item has been due since the epoch,
        // so it is handed out next, ahead of the one an hour away.
        if (seen.size() == 2)
            queue.enqueue({0});
        // The test is for exactly three, because a promise can be fulfilled only once.
        if (seen.size() == 3)
            done.set_value();
    });
    // The latest item goes in first and must not hold up the earlier ones. It is the one still
    // queued at the end.
    for (const time_t due : {soon + 3600, soon, soon})
        queue.enqueue({due});
    // Waiting on the future also orders the action's writes to the list before the reads below.
    // The time limit turns an item that never comes into a failure instead of a hang.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_THAT(seen, testing::ElementsAre(soon, soon, 0));
    EXPECT_EQ(queue.size(), 1U);
}

} // namespace
