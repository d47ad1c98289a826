// Connections, the pool, transactions and the host procedures.
#include "db/Hosts.h"
#include "db/Tables.h"
#include "tests/unit/db/Databases.h"

namespace {

using Tag = TQVR_EnergyPolicyTag;

// Holds a quote, a statement end, a comment mark, a backslash, a parameter mark and ODBC braces.
// If it were pasted into a statement as it is, it would end the literal early.
constexpr const char* Hostile = "x'); DROP TABLE TQV_Cluster; -- \\ ? {call}";

TEST_P(Database, RowsComeBackAsTheyWentIn)
{
    ASSERT_EQ(load("").result, R_CONFIG_OK);
    TxObject transaction(*connection);
    const string longName = string().append(10'000, 'n');
    // The values probe the column limits: the user number exceeds a signed 32-bit integer, the
    // time needs more than 32 bits, and the name has 10,000 characters. 0.125 and -1e9 are exact
    // in binary, so they can be compared with ==.
    ASSERT_EQ(transaction.insert(Tag{1, 4'000'000'000, longName, Hostile, "", 1L << 40, 1200, 0.125, -1e9, 7, 0}), 0);
    ASSERT_EQ(transaction.insert(Tag{1, 4'000'000'000, "ann", Hostile, "a.1.0", 5, 2400}), 0);
    // The explicit length 5 keeps the NUL inside the string. The transaction must remain usable
    // after this refusal, as the query below shows.
    EXPECT_EQ(transaction.insert(Tag{1, 0, string("ann\0e", 5), Hostile, "a.1.1", 5, 1800}), SqlError)
        << "the driver would store the text up to its NUL byte";

    Tag tag;
    ASSERT_EQ(transaction.query<Tag>(SqlCondition().equals("energy_tag_name", Hostile), "frequency DESC"), 0);
    ASSERT_EQ(transaction.fetch(tag), SqlSuccess);
    EXPECT_EQ(tag.frequency, 2400);
    // The same object is filled again, so the empty job_step_id also shows that nothing of the
    // first row, "a.1.0", is left behind.
    ASSERT_EQ(transaction.fetch(tag), SqlSuccess);
    EXPECT_TRUE(tag.user_name == longName && tag.energy_tag_name == Hostile && tag.job_step_id.empty());
    EXPECT_EQ(std::tuple(tag.userid, tag.last_used_time, tag.energy, tag.energy_variation),
              std::tuple(4'000'000'000, 1L << 40, 0.125, -1e9));
    EXPECT_EQ(transaction.fetch(tag), SqlNoData);
}

TEST_P(Database, ConditionsAreLiteral)
{
    load("");
    TxObject transaction(*connection);
    int frequency = 0;
    // The steps get frequencies 1 to 5. With LIKE, the underscore in "a_b.1." would also match
    // "axb.1.0", and a comparison that ignores case would take "A_B.1.0". The final dot keeps
    // "a_b.10.0" out.
    for (const char* step : {"a_b.1.0", "a_b.1.1", "a_b.10.0", "axb.1.0", "A_B.1.0"})
        transaction.insert(Tag{1, 0, "", "tag", step, 0, ++frequency});
    const SqlCondition job = SqlCondition().equals("clusterID", 1).beginsWith("job_step_id", "a_b.1.");
    EXPECT_EQ(transaction.count<Tag>(job), 2);
    // The length 6 is that of "a_b.1.", so the prefix is compared as plain text.
    EXPECT_STREQ(job.describe().c_str(), "clusterID = 1 AND SUBSTR(job_step_id, 1, 6) = 'a_b.1.'");
    // Frequencies 1 and 2 belong to the two steps of the job. The next deletion therefore finds no
    // row, which must still count as success, and three rows remain.
    EXPECT_EQ(transaction.del<Tag>(SqlCondition().below("frequency", 3)), SqlSuccess);
    EXPECT_EQ(transaction.del<Tag>(job), SqlSuccess);
    EXPECT_EQ(transaction.count<Tag>(), 3);
}

TEST_P(Database, AFailedQueryIsNotAnEmptyOne)
{
    TxObject transaction(*connection);
    TQV_Cluster row;
    // Nothing was loaded, so the table does not exist. The error must persist into fetch instead
    // of turning into SqlNoData, and count must be negative, as 0 would mean an empty table.
    EXPECT_EQ(transaction.query<TQV_Cluster>(), SqlError);
    EXPECT_EQ(transaction.fetch(row), SqlError);
    EXPECT_LT(transaction.count<TQV_Cluster>(), 0);
    EXPECT_EQ(TxObject(nullptr).commit(), SqlError);
}

TEST_P(Database, HostProceduresLastOnlyWhenCommitted)
{
    load("");
    {
        TxObject transaction(*connection);
        // Registering the same host again replaces its server, "one" by "two", and removing an
        // unknown host succeeds. After "b" is removed, one row is left.
        for (const auto& call :
             {HostProcedure::SPQVR_RegisterHost(Hostile, "one"), HostProcedure::SPQVR_RegisterHost("b", "one"),
              HostProcedure::SPQVR_RegisterHost(Hostile, "two"), HostProcedure::SPQVR_DeregisterHost("b"),
              HostProcedure::SPQVR_DeregisterHost("unknown")})
            EXPECT_EQ(call.execute(transaction), SqlSuccess);
        EXPECT_EQ(transaction.commit(), SqlSuccess);
        // The block ends without a commit, so this host must be absent below.
        HostProcedure::SPQVR_RegisterHost("uncommitted", "one").execute(transaction);
    }
    TxObject transaction(*connection);
    TQVR_RegisteredHost row;
    transaction.query<TQVR_RegisteredHost>();
    ASSERT_EQ(transaction.fetch(row), SqlSuccess);
    EXPECT_TRUE(row.host == Hostile && row.server == "two");
    EXPECT_EQ(transaction.fetch(row), SqlNoData);
    EXPECT_STREQ(HostProcedure::SPQVR_DeregisterHost("o'b").statement().c_str(), "CALL SPQVR_DeregisterHost('o''b')");
}

TEST_P(Database, PoolKeepsItsBoundAndOutlivesItsConnections)
{
    ASSERT_TRUE(DBConnectionPool::init(location, 1, 2));
    // A failed init must leave the earlier pool in place, as the rounds below use it.
    EXPECT_FALSE(DBConnectionPool::init({{}, "no such source", {}, {}}, 1, 2));
    DBConnectionPool* const pool = DBConnectionPool::Instance();
    // Two connections are the limit, so the third object gets none. One is discarded in each
    // round; if that did not free its place, the next round could not connect both first and
    // second.
    for (int round = 0; round < 3; ++round) {
        TxObject first(pool), second(pool), third(pool);
        EXPECT_TRUE(first.connected() && second.connected());
        EXPECT_FALSE(third.connected());
        first.discardConnection();
    }
    // On PostgreSQL this ends the pool's idle connections from the server's side, waiting up to 10
    // seconds for each. SQLite has no such table and the statement fails there, which is why the
    // result is not checked.
    connection->execute("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                        "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'");
    // The pool must replace a connection that died while idle before handing it out.
    EXPECT_EQ(TxObject(pool).execStmt("SELECT 1"), SqlSuccess);
}

} // namespace
