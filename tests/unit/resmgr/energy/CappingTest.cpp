// The week's energy account, and the ids by which tags are selected.
#include "config/Settings.h"
#include "resmgr/energy/EnergyCapping.h"
#include "resmgr/energy/EnergyTags.h"
#include "resmgr/energy/Week.h"
#include "tests/unit/support/LocalTime.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <gmock/gmock.h>

using namespace resmgr;

namespace {

constexpr double Kwh = 3600000;

// A suspended node uses 1 kWh a minute, and the non-compute nodes 2.
class Capping : public testing::Test {
protected:
    Capping() { switchTo(true); }

    void switchTo(bool on, const string& queueDirectory = {})
    {
        Settings given;
        given.spool = _directory.path();
        given.energy.queueDirectory = queueDirectory;
        given.energy.cappingThreshold = on ? 1000 : 0;
        given.energy.logFile = _directory / "log";
        given.energy.s3NodePower = Kwh / 60;
        given.energy.nonComputePower = 2 * Kwh / 60;
        Settings::install(given);
    }

    double week() const { return _capping.statistics()->ac / Kwh; }

    TemporaryDirectory _directory;
    EnergyCapping _capping;
};

TEST_F(Capping, TheWeekEndsOnceHoweverTheCyclesFall)
{
    _capping.configure(at("2026-03-07 23:56"));
    _capping.addToS3List("n1");
    _capping.capping_monitor(at("2026-03-07 23:58:30"));
    EXPECT_EQ(week(), 3);
    _capping.capping_monitor(at("2026-03-08 00:00:30")); // late: none ran in the minute itself
    EXPECT_EQ(week(), 0);
    EXPECT_EQ(_capping.statistics()->ac_accu, 9 * Kwh);
    EXPECT_EQ(_capping.statistics()->non_comp_accu, 6 * Kwh);

    _capping.removeFromS3List("n1");
    _capping.capping_monitor(at("2026-03-08 00:01:30"));
    EXPECT_EQ(week(), 2);
    EXPECT_EQ(_directory.read("log"), "03/08/2026 00:00:30  9.00 kWh\n");
}

TEST_F(Capping, TheTimeForWhichItWasOffIsNotCharged)
{
    _capping.configure(at("2026-03-03 10:00"));
    _capping.capping_monitor(at("2026-03-03 10:01"));
    switchTo(false);
    _capping.configure(at("2026-03-03 10:02"));
    EXPECT_FALSE(_capping.statistics());
    switchTo(true);
    _capping.configure(at("2026-03-03 15:00"));
    const double restored = week();
    _capping.capping_monitor(at("2026-03-03 15:01"));
    EXPECT_EQ(week() - restored, 2);
}

TEST_F(Capping, StaysOffUntilAReconfigurationFindsItsFile)
{
    const string directory = _directory / "queue";
    switchTo(true, directory);
    _capping.configure(at("2026-03-03 10:00"));
    EXPECT_FALSE(_capping.statistics());

    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    _capping.configure(at("2026-03-03 10:05"));
    ASSERT_TRUE(_capping.statistics());
    _capping.capping_monitor(at("2026-03-03 10:06"));
    EXPECT_EQ(week(), 2);
}

TEST_F(Capping, OnlyThisWeeksRecordsComeBackFromTheFile)
{
    const string file = _directory / "QvEngQueue";
    const host_energy recent{.ac_eng = 5 * Kwh, .ac_eng_accu = 50 * Kwh, .last_update_time = at("2026-03-02 00:01")};
    const host_energy old{.ac_eng = 7 * Kwh, .last_update_time = at("2026-03-01 23:59")};
    ASSERT_TRUE(EnergyCappingQueue(file).store({{"_queue_header", recent}, {"n1", recent}, {"n2", old}}));

    _capping.configure(at("2026-03-07 23:50"));
    EXPECT_EQ(week(), 5);
    EXPECT_EQ(_capping.statistics()->ac_accu, 0);
    _capping.capping_monitor(at("2026-03-07 23:59"));
    EXPECT_EQ(_directory.read("log"), "03/07/2026 23:59:00  7.00 kWh\n");

    switchTo(false);
    _capping.configure(at("2026-03-08 00:00"));
    EXPECT_FALSE(EnergyCappingQueue(file).scan().contains("n2"));
}

TEST_F(Capping, EachReportIsCountedOnce)
{
    _capping.configure(time(nullptr));
    QvMachine node;
    node.name = "n1";
    node.energy.ac = 4 * Kwh;
    _capping.takeReport(node);
    _capping.takeReport(node);
    EXPECT_EQ(week(), 4);
    EXPECT_EQ(node.energy.weeklyAc, 4 * Kwh);
}

TEST(Week, BeginsOnMondayButASundayStandsAlone)
{
    const char* const cases[][2] = {{"2026-03-02 09:00", "2026-03-02 00:00"},
                                    {"2026-03-07 23:00", "2026-03-02 00:00"},
                                    {"2026-03-08 09:00", "2026-03-08 00:00"}};
    for (const auto& [now, start] : cases)
        EXPECT_EQ(getStartTimeOfWeek(at(now)), at(start)) << now;
}

TEST(EnergyTags, IdsAreToldApartByTheirDots)
{
    EXPECT_EQ(kindOfId("head.example.org.12"), IdKind::Job);
    EXPECT_EQ(kindOfId("n1.12.0"), IdKind::Step);
    for (const char* id : {".1", "head", "head12", "head.12.", "head.1.2.3"})
        EXPECT_EQ(kindOfId(id), IdKind::Neither) << id;
}

} // namespace
