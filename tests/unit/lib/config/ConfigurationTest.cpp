// Reading the configuration and administration files, and the machine table.
#include "config/Machine.h"

#include <gmock/gmock.h>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::string_view_literals;

struct BadText {
    std::string_view text;
    const char* message;
};

Settings settingsOf(const string& text)
{
    MasterFile masterFile;
    masterFile.home = "/home/c";
    return Settings::parse(masterFile, parseEntries(text, "file"));
}

Administration administrationOf(const string& text)
{
    return Administration::parse(parseStanzas(text, "file"));
}

template <class Parser>
void expectErrors(Parser parse, std::initializer_list<BadText> cases)
{
    for (const auto& [text, message] : cases)
        try {
            parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const QvError& error) {
            EXPECT_THAT(error.explain().c_str(), HasSubstr(std::string("file, line ") + message));
        }
}

TEST(Settings, ReadsLinesAndValues)
{
    const Settings read = settingsOf("# a comment \\\n"
                                     "  restarts_per_hour=1\r\n"
                                     "\n"
                                     "RESTARTS_PER_HOUR = -2\n"
                                     "CORVAL_ADMIN = a,b \\\n"
                                     "   c\n"
                                     "JOB_PROLOG = /x=y #z\n"
                                     "Acct = YES\n"
                                     "MAX_STARTD_LOG = 1.5 KB\n"
                                     "FS_NOTIFY = 1kb, 2mb\n"
                                     "CENTRAL_MANAGER_LIST = N[09-10].x h.y\\");
    EXPECT_EQ(read.restartsPerHour, -2);
    EXPECT_THAT(read.administrators, ElementsAre("a", "b", "c"));
    EXPECT_STREQ(read.jobProlog.c_str(), "/x=y #z");
    EXPECT_TRUE(read.accounting);
    EXPECT_EQ(read.startd.maxLog.bytes, 1536);
    EXPECT_EQ(read.schedd.maxLog.bytes, 4 << 20);
    EXPECT_EQ(read.freeBytes.notify, (Range{1024, 2 << 20}));
    EXPECT_THAT(read.resourceManagers, ElementsAre("n09.x", "n10.x", "h.y"));
}

TEST(Settings, AMacroIsAnyOtherKeywordWhereverItStands)
{
    const Settings read = settingsOf("LOG = $(spool)/$(host)\nSPOOL = $(EXECUTE)/s");
    EXPECT_STREQ(read.master.log.c_str(), ("/home/c/execute/s/" + trim_domain(localHostName()) + "/MasterLog").c_str());
}

TEST(Settings, AnErrorNamesItsLine)
{
    expectErrors(settingsOf, {
                                 {"\n# x\nLOG", "3: expected \"keyword = value\""},
                                 {"LOG = a \\\n b\nA B = 1", "3: expected"},
                                 {"= 1", "1: expected"},
                                 {"LOGS = /x", "1: unknown keyword LOGS"},
                                 {"tilde = /x", "1: unknown keyword tilde"},
                                 {"ACCT = maybe", "1: ACCT must be true or false, not \"maybe\""},
                                 {"FS_INTERVAL =", "1: FS_INTERVAL must be a whole number"},
                                 {"FS_INTERVAL = 2147483648", "1: FS_INTERVAL must be a whole number"},
                                 {"S3_NODE_POWER = 1w", "1: S3_NODE_POWER must be a number"},
                                 {"MAX_MASTER_LOG = 9eb", "1: MAX_MASTER_LOG must be a size"},
                                 {"FS_SUSPEND = 1mb", "1: FS_SUSPEND must be two sizes"},
                                 {"SSHD_PORTS = 1 x", "1: SSHD_PORTS must be whole numbers"},
                                 {"MASTER_STREAM_PORT = 65536", "1: MASTER_STREAM_PORT must be a port"},
                                 {"RESOURCE_MGR_LIST = n[2-1]", "1: RESOURCE_MGR_LIST must be host names"},
                                 {"LOG = $(NONE)", "1: unknown macro"},
                                 {"LOG = $(SPOOL)\nSPOOL = $(BIN", "2: unknown macro"},
                                 {"\nLOG = $(MASTER_LOG)", "2: the macros in $(MASTER_LOG) go round in a circle"},
                                 {"MAIL = x\nCORVAL_ADMIN = alice\0,corval"sv, "2: a NUL byte is not allowed"},
                                 {"CORVAL_ADMIN = \0corval"sv, "1: a NUL byte is not allowed"},
                             });
}

TEST(Settings, ThoseInUseOutliveAReconfiguration)
{
    Settings::install(settingsOf("LOG = /first"));
    const Settings& first = settings();
    Settings::install(settingsOf("LOG = /first"));
    EXPECT_EQ(&settings(), &first) << "an unchanged configuration costs memory";
    Settings::install(settingsOf("LOG = /second"));
    EXPECT_TRUE(first.logDirectory == "/first" && settings().logDirectory == "/second");
}

TEST(Administration, AMachineHasTheDefaultsThenItsGroupsValuesThenItsOwn)
{
    const Administration read = administrationOf("N2.x: Machine\n max_starters = 3\n feature =\n"
                                                 "g: machine_group\n machine_list = n[1-2].x\n"
                                                 " max_starters = 2\n island = a:b\n"
                                                 "solo.x: machine\n class = a b(4), c(all)\n"
                                                 "default: machine\n max_starters = 1\n feature = f\n"
                                                 "r: region\n name = east\n region_mgr_list = n1.x\n"
                                                 "slow: class\n nice = 5\n");
    Strings machines;
    for (const auto& [name, machine] : read.machines)
        machines.push_back(join(
            Strings{name, machine.group, string(machine.maxStarters), machine.island, join(machine.features)}, "/"));
    EXPECT_STREQ(join(machines).c_str(), "n1.x/g/2/a:b/f n2.x/g/3/a:b/ solo.x//1//f");
    EXPECT_THAT(read.groups.at("g").withOwnStanza, ElementsAre("n2.x"));
    EXPECT_THAT(read.machines.at("solo.x").classes,
                ElementsAre(NamedCount{"a", 1}, NamedCount{"b", 4}, NamedCount{"c", NamedCount::AllThereIs}));
    EXPECT_TRUE(read.regions.size() == 1 && read.regions[0].name == "east");
    EXPECT_EQ(read.classNiceValues.at("slow"), 5);
}

TEST(Administration, AnErrorNamesItsLine)
{
    expectErrors(administrationOf,
                 {
                     {"speed = 1", "1: expected \"name: kind\""},
                     {"a: user", "1: unknown kind of stanza \"user\""},
                     {": machine", "1: a stanza needs one name"},
                     {"a b: machine", "1: a stanza needs one name"},
                     {"n[1-4]: machine", "1: a stanza needs one name"},
                     {"a: machine\nmachine_list = b", "2: unknown keyword machine_list"},
                     {"a: machine\nclass = b (4)", "2: class must be a list of name(count)"},
                     {"a: machine\nclass = b(44", "2: class must be"},
                     {"a: machine\nclass = b()", "2: class must be"},
                     {"a: machine\nresources = b(-1)", "2: resources must be"},
                     {"g: machine_group\ng: machine_group", "2: machine group g is defined twice"},
                     {"g: machine_group\nmachine_list = a.x\nh: machine_group\nmachine_list = A.x",
                      "3: machine a.x is in a group already"},
                     {"r: region", "1: region r has no region_mgr_list"},
                     {"r: region\nregion_mgr_list = a\nr: region\nregion_mgr_list = b", "3: region r is defined twice"},
                     {"a: machine\nclass = b(1)\0"sv, "2: a NUL byte is not allowed"},
                     {"a\0b: machine"sv, "1: a NUL byte is not allowed"},
                 });
}

TEST(HostRange, KeepsItsWidthAndRefusesWhatItCannotRead)
{
    EXPECT_THAT(expandHostRange("r-1n[9-10]b.x").value(), ElementsAre("r-1n9b.x", "r-1n10b.x"));
    EXPECT_THAT(expandHostRange("n[099-100].x").value(), ElementsAre("n099.x", "n100.x"));
    for (const char* range :
         {"n[1", "n1]", "n[1]", "n[1]-2", "n]1-2[", "n[a-b]", "n[-1-2]", "r[1-2]n[1-2]", "n[0-2147483647]"})
        EXPECT_FALSE(expandHostRange(range)) << range;
}

TEST(MachineTable, HasOneRecordForEverySpellingAndThread)
{
    constexpr int Count = 200;
    const auto getAll = [](const char* prefix, std::vector<Machine*>& found) {
        for (int number = 0; number < Count; ++number)
            found.push_back(Machine::get_machine(prefix + string(number) + ".x"));
    };
    std::vector<Machine*> lower, upper;
    std::thread other([&] { getAll("N", upper); });
    getAll("n", lower);
    other.join();
    EXPECT_EQ(lower, upper);

    EXPECT_FALSE(Machine::get_machine("") || Machine::find_machine(Machine::detached("other.x")->name));
    EXPECT_EQ(std::ssize(Machine::all()), Count);
}

} // namespace
