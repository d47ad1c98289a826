// Loading, showing and changing the stored configuration.
#include "db/Tables.h"
#include "tests/unit/db/Databases.h"
#include "util/Debug.h"

#include <gmock/gmock.h>
#include <thread>

namespace {

// The administration text that most tests load. n[1-3].test stands for n1.test to n3.test, and
// head.test belongs to no group. The regions are written in two forms, with and without a kind and
// in different case, and both must be read as regions.
constexpr const char* Stanzas = "default: machine\n speed = 2\n"
                                "rack: machine_group\n machine_list = n[1-3].test\n max_starters = 8\n"
                                "head.test: machine\n"
                                "qv-regions:\n name = east\n region_mgr_list = n1.test\n"
                                "QV-REGIONS: region\n name = west\n region_mgr_list = n2.test\n";

// Turns a reply into one comparable text: the error's explanation, or the output lines joined by
// "|". An empty text therefore means success with nothing to list. The temporaries behind both
// c_str calls last until the returned string is built.
std::string shown(const ConfigReply& reply)
{
    return reply.error ? reply.error->explain().c_str() : join(reply.output, "|").c_str();
}

// Reads the time of the last stored change, by which the tests tell whether a change was
// committed. It needs a loaded configuration, since the value comes from the row in TQV_Cluster.
long changeTime(DBConnection& connection)
{
    TxObject transaction(connection);
    TQV_Cluster row;
    transaction.query<TQV_Cluster>();
    transaction.fetch(row);
    return row.change_time;
}

TEST_P(Database, ValuesAreInheritedFromGroupAndDefault)
{
    // The same keyword is set at three depths: 1 for default, 2 for the group rack, 3 for the
    // machine n1.test. Mixed case and trailing blanks in the commands must make no difference.
    ASSERT_EQ(shown(load("restarts_per_hour = 1", Stanzas)), "");
    ASSERT_EQ(shown(run(R_CONFIG_STANZA_C, {"machine_group=rack", "RESTARTS_PER_HOUR=2 "})), "");
    ASSERT_EQ(shown(run(R_CONFIG_C, {"Restarts_Per_Hour = 3 "}, {"N1.test"})), "");
    // A value from another stanza is shown with that stanza's name between # marks. head.test is
    // in no group and shows #default#1, n2.test gets #rack#2, and n1.test has its own 3 without a
    // mark.
    EXPECT_EQ(shown(run(R_CONFIG_D, {"RESTARTS_PER_HOUR"}, {"default", "head.test", "n2.test", "n1.test"})),
              "default:RESTARTS_PER_HOUR=1|head.test:RESTARTS_PER_HOUR=#default#1|"
              "n2.test:RESTARTS_PER_HOUR=#rack#2|n1.test:RESTARTS_PER_HOUR=3");
    EXPECT_EQ(shown(run(R_CONFIG_D, {"speed", "MAIL"}, {"n1.test"})), "n1.test:speed=#default#2|n1.test:MAIL=NULL");

    // Takes the value through StoredConfig and Settings instead of the listing, so both ways of
    // resolving inheritance are held to the same answers. A host without a stanza gets the
    // default.
    const auto restartsOn = [&](const char* host) {
        TxObject transaction(*connection);
        return Settings::parse({}, StoredConfig::readFor(transaction, host)->settingsOf(host)).restartsPerHour;
    };
    EXPECT_EQ(std::tuple(restartsOn("unlisted.test"), restartsOn("n2.test"), restartsOn("n1.test")),
              std::tuple(1, 2, 3));
    // An empty value removes the machine's own entry, so n1.test falls back from 3 to the group's
    // 2.
    run(R_CONFIG_C, {"RESTARTS_PER_HOUR="}, {"n1.test"});
    EXPECT_EQ(restartsOn("n1.test"), 2);
}

TEST_P(Database, StanzasAreAddedShownAndRemoved)
{
    load("", Stanzas);
    // Adding machine_group=rack:n9.test both creates the machine stanza and puts the machine in
    // the group; removing rack:n2.test takes one machine out of the range n[1-3].test. A class may
    // be added without keywords. The rows run in order on the same database, and the checks below
    // look at their combined result.
    const std::pair<QVR_config_op, Strings> changes[] = {
        {R_CONFIG_STANZA_A, {"machine_group=rack:n9.test", "speed=9"}},
        {R_CONFIG_STANZA_R, {"machine_group=rack:n2.test", "region=west"}},
        {R_CONFIG_STANZA_F, {directory.write("more", "small: class\n nice = 5\n")}},
        {R_CONFIG_STANZA_A, {"class=big"}},
    };
    for (const auto& [op, items] : changes)
        ASSERT_EQ(shown(run(op, items)), "");
    EXPECT_EQ(shown(run(R_CONFIG_STANZA_D, {"class", "machine_group=rack:n9.test"})),
              "big: class|small: class|    nice = 5|n9.test: machine|    speed = 9");

    TxObject transaction(*connection);
    const Administration parsed = Administration::parse(StoredConfig::read(transaction)->administration());
    EXPECT_STREQ(join(parsed.groups.at("rack").machines).c_str(), "n1.test n3.test n9.test");
    // The stanza of n9.test sets only speed, so the 8 comes from max_starters in rack.
    EXPECT_EQ(parsed.machines.at("n9.test").maxStarters, 8);
    ASSERT_EQ(parsed.regions.size(), 1);
    EXPECT_STREQ(parsed.regions[0].name.c_str(), "east");
}

TEST_P(Database, ARefusedChangeLeavesEverythingAsItWas)
{
    // This load meets a database without tables. After the refusal the listing must fail as a
    // database error, not find an empty configuration.
    EXPECT_EQ(load("NO_SUCH = 1").result, R_CONFIG_BAD_DATA);
    EXPECT_EQ(run(R_CONFIG_D, {"MAIL"}).result, R_CONFIG_DATABASE_FAILED) << "no table may be left";

    load("MAIL = /bin/true", Stanzas);
    const auto everything = [&] { return shown(run(R_CONFIG_STANZA_D, {"machine", "machine_group", "region"})); };
    // The listing is paired with the change time, so a commit that left the same contents but a
    // new time would be noticed too.
    const auto before = std::pair(everything(), changeTime(*connection));
    // Several rows put a valid part beside a bad one, such as MAIL=/bin/false before
    // RESTARTS_PER_HOUR=many, to prove that the valid part is not kept. Changing the absent
    // typo.test or adding the existing head.test gives R_CONFIG_BAD_ITEM, while unusable contents
    // give R_CONFIG_BAD_DATA. The length 28 carries the NUL byte into the file: 20 characters, the
    // NUL and 7 more; without it the string would end at the NUL.
    const std::tuple<QVR_config_op, Strings, QVR_config_result> cases[] = {
        {R_CONFIG_C, {"MAIL=/bin/false", "RESTARTS_PER_HOUR=many"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_C, {"NO_SUCH=1"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_C, {"NO_SUCH="}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_C, {"machine=head.test", "LOG=$(nothing)"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_C, {"machine=typo.test", "speed=1"}, R_CONFIG_BAD_ITEM},
        {R_CONFIG_STANZA_A, {"machine=head.test"}, R_CONFIG_BAD_ITEM},
        {R_CONFIG_STANZA_A, {"machine_group=rack:n1.test"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_A, {"region=north"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_A, {"toaster=one"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_R, {"region=east", "machine=default"}, R_CONFIG_BAD_ITEM},
        {R_CONFIG_I, {directory / "missing"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_I, {directory.write("nul", string("CORVAL_ADMIN = alice\0,corval", 28))}, R_CONFIG_BAD_DATA},
        {R_CONFIG_I, {directory.write("cr", "MAIL = /bin/true\r/x\n")}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_A,
         {"machine=n7.test", "island=a\nhead.test: machine\n    schedd_runs_here = false"},
         R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_C, {"machine=head.test", "island=a\rb"}, R_CONFIG_BAD_DATA},
        {R_CONFIG_STANZA_A, {"class=a\rb"}, R_CONFIG_BAD_DATA},
    };
    for (const auto& [op, items, result] : cases)
        EXPECT_EQ(run(op, items).result, result) << join(items).c_str();
    // head.test exists and typo.test does not, so the change must be dropped for the valid host as
    // well.
    EXPECT_EQ(run(R_CONFIG_C, {"speed=1"}, {"head.test", "typo.test"}).result, R_CONFIG_BAD_ITEM);
    // The bad value stands on the second line of the administration file, and the message must
    // point there.
    EXPECT_NE(shown(load("", "a: machine\n speed = fast")).find("/admin, line 2"), std::string::npos);
    // One comparison after the whole series is enough, as a single change that slipped through
    // would still show.
    EXPECT_EQ(std::pair(everything(), changeTime(*connection)), before);
}

// The masters serve what is stored as the text of a configuration file and an administration file, and the listings
// show it so: what that text would read otherwise is refused, whether it comes from a command or from a file.
TEST_P(Database, WhatIsStoredReadsBackAsItWasGiven)
{
    load("MAIL = /bin/true", Stanzas);
    // The lambda returns the stanzas by value, so the result stays usable after the transaction
    // and the configuration it read are gone.
    const auto stored = [&] {
        TxObject transaction(*connection);
        return StoredConfig::read(transaction)->stanzas;
    };
    const auto before = stored();
    // Written ahead of the table because its last row loads a configuration whose ADMIN_FILE names
    // this file.
    directory.write("regions", "qv-regions:\n name = #east\n region_mgr_list = n1.test\n");
    // The position of a character decides. A # is refused at the start of a class name and a
    // backslash at the end of a value, while the accepted rows below carry both inside one. The
    // doubled backslashes are single ones in the stored text.
    const std::pair<QVR_config_op, Strings> refused[] = {
        {R_CONFIG_STANZA_A, {"machine_group=x=y"}},
        {R_CONFIG_STANZA_A, {"class=#c"}},
        {R_CONFIG_STANZA_A, {"region=a=b", "region_mgr_list=n1.test"}},
        {R_CONFIG_STANZA_C, {"machine=head.test", "island=a\\"}},
        {R_CONFIG_C, {"MAIL=/bin/true\\"}},
        {R_CONFIG_I, {directory.write("config", "ADMIN_FILE = $(tilde)/regions\n")}},
    };
    for (const auto& [op, items] : refused) {
        const ConfigReply reply = run(op, items);
        EXPECT_EQ(reply.result, R_CONFIG_BAD_DATA) << join(items).c_str();
        EXPECT_THAT(shown(reply), testing::EndsWith(" would not read back from the configuration text as it is "
                                                    "written, so it cannot be stored.\n"))
            << join(items).c_str();
    }
    EXPECT_EQ(stored(), before);

    // These are the near misses of the refused rows: a # that starts a value but not a name, and a
    // backslash that ends a group name but not a value.
    const std::pair<QVR_config_op, Strings> accepted[] = {
        {R_CONFIG_STANZA_C, {"machine=head.test", "island=a#b:c=d\\e"}},
        {R_CONFIG_STANZA_C, {"machine=head.test", "MAIL=#/bin/true"}},
        {R_CONFIG_STANZA_A, {"machine_group=g\\", "machine_list=n9.test"}},
        {R_CONFIG_STANZA_A, {"class=a\\b#c", "nice=1"}},
    };
    for (const auto& [op, items] : accepted)
        EXPECT_EQ(shown(run(op, items)), "") << join(items).c_str();
    // Each stored stanza is rebuilt, written out with stanzaText and parsed again. Exactly one
    // stanza must result, with the same name, kind and entries; a second one would mean that part
    // of a value was read as a stanza of its own.
    for (const auto& [id, values] : stored()) {
        Stanza given{id.name, id.kind, {}, {}};
        for (const auto& [keyword, value] : values)
            given.entries.push_back({keyword, value, {}});
        const std::vector<Stanza> read = parseStanzas(stanzaText(given), "served");
        ASSERT_EQ(read.size(), 1) << id.describe().c_str();
        EXPECT_EQ(std::tie(read[0].name, read[0].kind), std::tie(given.name, given.kind));
        EXPECT_EQ(entriesText(read[0].entries), entriesText(given.entries)) << id.describe().c_str();
    }
}

// A line end is refused as itself before anything is cut at it, and no message shows one but its last.
TEST_P(Database, ALineEndIsRefusedForWhatItIs)
{
    load("", Stanzas);
    // The expected messages hold a backslash and a letter where the item held a line end, so
    // "MAIL\n" is reported as MAIL\n in visible characters. Changes answer with R_CONFIG_BAD_DATA,
    // the two listings with R_CONFIG_BAD_ITEM.
    const struct {
        QVR_config_op op;
        Strings items;
        Strings hosts;
        QVR_config_result result;
        std::string message;
    } cases[] = {
        {R_CONFIG_C,
         {"MAIL=/bin/true\nSTART_DAEMONS = false"},
         {"default"},
         R_CONFIG_BAD_DATA,
         "The stanza machine=default, keyword MAIL holds a line end or a NUL byte, which cannot be stored.\n"},
        {R_CONFIG_C,
         {"SCHEDD_DEBUG=D_ALWAYS", "MAIL\n=/bin/false"},
         {"default"},
         R_CONFIG_BAD_DATA,
         "The stanza machine=default, keyword MAIL\\n holds a line end"},
        {R_CONFIG_C,
         {"speed=2"},
         {"head.test\nn1.test"},
         R_CONFIG_BAD_DATA,
         "The stanza machine=head.test\\nn1.test holds a line end"},
        {R_CONFIG_STANZA_A, {"machine=a\nb"}, {}, R_CONFIG_BAD_DATA, "The stanza machine=a\\nb holds a line end"},
        {R_CONFIG_STANZA_R,
         {"machine_group=rack:n1\rn2"},
         {},
         R_CONFIG_BAD_DATA,
         "The stanza machine_group=rack:n1\\rn2 holds a line end"},
        {R_CONFIG_STANZA_D, {"machine=a\nb"}, {}, R_CONFIG_BAD_ITEM, "\"machine=a\\nb\" does not name a stanza"},
        {R_CONFIG_D, {"MAIL\nSPEED"}, {"default"}, R_CONFIG_BAD_ITEM, "MAIL\\nSPEED is not a keyword"},
    };
    for (const auto& [op, items, hosts, result, message] : cases) {
        const ConfigReply reply = run(op, items, hosts);
        EXPECT_EQ(reply.result, result) << message;
        EXPECT_THAT(shown(reply), testing::HasSubstr(message));
        EXPECT_EQ(std::ranges::count(shown(reply), '\n'), 1) << message;
    }
}

TEST_P(Database, ALoadReplacesTheConfigurationAndKeepsTheEnergyData)
{
    load("MAIL = old", Stanzas);
    const long firstLoad = changeTime(*connection);
    // Inserted directly, so that there is a row which the next load has to leave alone.
    connection->execute("INSERT INTO TQVR_EnergyCoEfficients (clusterID, frequency) VALUES (1, 2400)");
    // Both files belong to one load. The later file wins for LOG, BIN remains from the first, and
    // MAIL and the stanzas of the earlier load are gone.
    ASSERT_EQ(shown(run(R_CONFIG_I, {directory.write("a", "LOG = a\nBIN = a"), directory.write("b", "LOG = b")})), "");
    EXPECT_EQ(shown(run(R_CONFIG_STANZA_D, {"machine"})), "default: machine|    BIN = a|    LOG = b");
    // Strictly greater: two loads in quick succession must still get different times.
    EXPECT_GT(changeTime(*connection), firstLoad);
    EXPECT_EQ(TxObject(*connection).count<TQVR_EnergyCoEfficients>(), 1);
}

TEST_P(Database, SimultaneousChangesAreAllKept)
{
    load("", "rack: machine_group\n");
    {
        // The block ends before the result is read, because destroying the jthreads joins them and
        // so waits for all six changes.
        std::vector<std::jthread> administrators;
        for (int number = 0; number < 6; ++number)
            administrators.emplace_back([=, this] {
                // run opens its own connection, so the threads compete as separate clients. The
                // number is captured by value, as the loop goes on changing it.
                EXPECT_EQ(shown(run(R_CONFIG_STANZA_A, {formatted("machine_group=rack:n%d.test", number)})), "");
            });
    }
    TxObject transaction(*connection);
    // A change that overwrote another's would leave fewer than six members.
    EXPECT_EQ(membersOf(StoredConfig::read(transaction)->stanzas.at({"machine_group", "rack"})).size(), 6);
}

// Another's lock holds a change up for a bounded time, and then nothing is changed. Readers hold up no change.
TEST_P(Database, AChangeWaitsForAnothersLockOnlySoLong)
{
    load("MAIL = old");
    // The writer sets change_time to itself: that takes the write lock without altering the
    // contents.
    const struct {
        const char* what;
        const char* holding;
        bool holdsUp;
    } cases[] = {
        {"a reader", "SELECT change_time FROM TQV_Cluster", false},
        {"a writer", "UPDATE TQV_Cluster SET change_time = change_time", true},
    };
    for (const auto& [what, holding, holdsUp] : cases) {
        const auto other = DBConnection::open(location);
        ASSERT_TRUE(other);
        // Stays open for the rest of the round, so run meets the lock. It is declared after the
        // connection and is therefore destroyed before it.
        TxObject held(*other);
        ASSERT_EQ(held.execStmt(holding), SqlSuccess) << what;
        const auto started = std::chrono::steady_clock::now();
        const ConfigReply reply = run(R_CONFIG_C, {formatted("MAIL=%s", what)});
        const auto waited = std::chrono::steady_clock::now() - started;
        if (!holdsUp) {
            EXPECT_EQ(shown(reply), "") << what;
            EXPECT_LT(waited, std::chrono::seconds(DBConnection::LockWaitSeconds)) << what;
            continue;
        }
        // The wait must reach LockWaitSeconds, which shows that the change did not give up at
        // once, and stay below three times that, which shows that it does not hang.
        EXPECT_EQ(reply.result, R_CONFIG_DATABASE_FAILED) << what;
        EXPECT_EQ(shown(reply), formatted("%s: The database is busy: another process has held a lock on it for 10 "
                                          "seconds. Nothing was changed.\n",
                                          dprintf_command())
                                    .c_str());
        EXPECT_GE(waited, std::chrono::seconds(DBConnection::LockWaitSeconds)) << what;
        EXPECT_LT(waited, std::chrono::seconds(3 * DBConnection::LockWaitSeconds)) << what;
    }
    // The value written beside the reader is still there, so the change refused under the writer's
    // lock left no trace.
    EXPECT_EQ(shown(run(R_CONFIG_D, {"MAIL"})), "default:MAIL=a reader");
}

} // namespace
