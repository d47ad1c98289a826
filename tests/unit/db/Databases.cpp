// The two databases. The server listens only on a socket in its private directory, and ends with the test program.
// The file lies in a folder that only root may write to, as one that others could write to is refused.
#include "tests/unit/db/Databases.h"

#include "thread/Process.h"
#include "util/UserId.h"

#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// Runs a private PostgreSQL server and provides the folder of the SQLite file, both reached as
// ODBC data sources. Database::SetUp holds one static instance, so the server starts with the
// first test and serves the later ones, and SetUp empties the databases between them.
class Servers {
public:
    Servers()
    {
        // The numbered arguments are used out of order: the first is the socket directory, which
        // serves as Servername, the second the SQLite folder. The section names must equal the
        // test parameters, which are used as data source names.
        const string sources = formatted("[SQLite]\nDriver = SQLite3\nDatabase = %2$s/sqlite.db\n"
                                         "[PostgreSQL]\nDriver = PostgreSQL Unicode\nServername = %1$s\n"
                                         "Database = postgres\nCommLog = 0\n",
                                         _directory.path().c_str(), _sqliteFolder.path().c_str());
        setenv("ODBCINI", _directory.write("odbc.ini", sources).c_str(), 1);
        // The data directory must exist before the server is started on it. User and password have
        // to match those in SetUp.
        runCommand(serverProgram({"initdb", "-N", "-U", "tester", "--pwfile", _directory.write("password", "secret"),
                                  "-A", "scram-sha-256", "-D", _directory / "data"}));
        _server.spawn(serverProgram(
            {"postgres", "-F", "-D", _directory / "data", "-k", _directory.path(), "-c", "listen_addresses="}));
    }
    ~Servers()
    {
        // On SIGQUIT PostgreSQL stops at once, without waiting for clients. Waiting for its end
        // keeps it from using the directories while they are destroyed.
        _server.kill(SIGQUIT);
        _server.wait();
    }

    void emptySqlite() const { unlink((_sqliteFolder / "sqlite.db").c_str()); }

private:
    // Builds the command from back to front, so the order of the insertions matters. As root,
    // "postgres -F" becomes setpriv, --pdeathsig=QUIT, the three options that change the user,
    // then the full path and -F. PostgreSQL refuses to run as root, hence the change of user.
    static ProcessArgs serverProgram(Strings words)
    {
        const auto newest = std::ranges::max(std::filesystem::directory_iterator("/usr/lib/postgresql"));
        words.front() = string(newest.path().c_str()) + "/bin/" + words.front();
        if (geteuid() == RootUid)
            words.insert(words.begin(), {"--reuid=postgres", "--regid=postgres", "--clear-groups"});
        words.insert(words.begin(), {"setpriv", "--pdeathsig=QUIT"});
        ProcessArgs arguments = ProcessArgs::of(std::move(words));
        std::ranges::fill(arguments.descriptors, ProcessArgs::Null);
        return arguments;
    }

    TemporaryDirectory _directory;
    const TemporaryDirectory _sqliteFolder{0755};
    Process _server;
};

} // namespace

void Database::SetUp()
{
    static Servers servers;
    servers.emptySqlite();
    location = {{}, GetParam().c_str(), "tester", "secret"};
    // The server may still be starting, so opening is tried up to 600 times, 0.1 seconds apart,
    // about a minute.
    for (int attempt = 0; attempt < 600 && !(connection = DBConnection::open(location)); ++attempt)
        usleep(100'000);
    ASSERT_TRUE(connection);
    if (GetParam() == "PostgreSQL") {
        // Drops the tables of the previous test; for SQLite the removed file does the same.
        ASSERT_EQ(connection->execute("DROP SCHEMA public CASCADE; CREATE SCHEMA public"), SqlSuccess);
    }
}

// Opens a connection of its own, so tests may call it from several threads or beside a transaction
// on the fixture's connection. The home is the test's directory, which is where $(tilde) in load
// leads.
ConfigReply Database::run(QVR_config_op op, Strings items, Strings hosts) const
{
    const MasterFile masterFile{
        .configFile = {}, .dataSource = location.dsn, .uid = getuid(), .home = directory.path()};
    const auto own = DBConnection::open(location);
    return ConfigTransaction(*own, masterFile).run({op, std::move(items), std::move(hosts)});
}

ConfigReply Database::load(const string& configuration, const string& administration) const
{
    directory.write("admin", administration);
    // The line end before ADMIN_FILE separates it from a configuration that does not end with one.
    return run(R_CONFIG_I, {directory.write("config", configuration + "\nADMIN_FILE = $(tilde)/admin\n")});
}

INSTANTIATE_TEST_SUITE_P(, Database, testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& one) { return one.param; });

// The drivers load this library. Unloaded with them, it would lose its cache, which the leak checker reports.
[[maybe_unused]] static const void* const keptLoaded = dlopen("libodbcinst.so.2", RTLD_NOW);
