// Registering hosts, and listing them.
#include "db/Hosts.h"

#include "config/QvConfig.h"
#include "db/ConfigDatabase.h"
#include "db/Tables.h"

#include <set>

// Carries out host registration as plain SQL and lists the hosts. Whether a server is held decides
// both the logged call and what execute does: with one it adds or replaces the host's row, without
// one it deletes it. getRegisteredHostNames adds the configured machines to what registeredHosts
// read.
string HostProcedure::statement() const
{
    return _server ? "CALL SPQVR_RegisterHost(" + sqlQuoted(_host) + ", " + sqlQuoted(*_server) + ')'
                   : "CALL SPQVR_DeregisterHost(" + sqlQuoted(_host) + ')';
}

SqlStatus HostProcedure::execute(TxObject& transaction) const
{
    if (!_server)
        return transaction.del<TQVR_RegisteredHost>(SqlCondition().equals("host", _host));
    return transaction.execStmt("INSERT INTO TQVR_RegisteredHost (host, server) VALUES (?, ?) "
                                "ON CONFLICT (host) DO UPDATE SET server = excluded.server",
                                {_host, *_server});
}

Strings registeredHosts()
{
    Strings hosts;
    if (const auto connection = connectToConfigDatabase()) {
        TxObject transaction(*connection);
        transaction.query<TQVR_RegisteredHost>();
        // Any status but success ends the loop, so a failure midway yields the rows read so far.
        for (TQVR_RegisteredHost row; transaction.fetch(row) == SqlSuccess;)
            hosts.push_back(row.host);
    }
    return hosts;
}

Strings getRegisteredHostNames()
{
    Strings hosts = registeredHosts();
    // A set of its own keeps the lookup to what the database listed, while the loop appends to the
    // vector.
    const std::set<string> registered(hosts.begin(), hosts.end());
    for (const auto& [name, machine] : QvConfig::readAdministration(settings()).machines)
        if (!registered.contains(name) && !machine.submitOnly)
            hosts.push_back(name);
    return hosts;
}
