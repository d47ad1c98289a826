// The list of hosts that take their configuration from the database.
#pragma once

#include "db/TxObject.h"

#include <optional>

// A call of one of the two host procedures. Not every database has stored procedures, so they are carried out here.
class HostProcedure {
public:
    static HostProcedure SPQVR_RegisterHost(string host, string server) { return {std::move(host), std::move(server)}; }
    static HostProcedure SPQVR_DeregisterHost(string host) { return {std::move(host), std::nullopt}; }

    // The call as SQL, for log lines.
    string statement() const;
    // The caller commits.
    SqlStatus execute(TxObject& transaction) const;

private:
    HostProcedure(string host, std::optional<string> server) : _host(std::move(host)), _server(std::move(server)) {}

    string _host;
    std::optional<string> _server;
};

// Those that the database lists, by name; none when it cannot be read.
Strings registeredHosts();
// The registered hosts, and then the other configured machines that run a master. Throws QvError.
Strings getRegisteredHostNames();
