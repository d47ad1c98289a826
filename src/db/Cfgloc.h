// Where the database is, and how to log in to it.
#pragma once

#include "util/String.h"

inline constexpr const char* CfglocPath = "/etc/vorlix/cfgloc";

// The password is never printed or traced.
struct CfglocData {
    string type;
    string dsn;
    string user;
    string pass;

    bool operator==(const CfglocData&) const = default;
};

// The file holds `type`, `dsn`, `user` and `pass` as lines of `keyword = value`. Empty when it cannot be read.
CfglocData get_cfglocData(const string& path = CfglocPath);
// The login of the cfgloc file, for this data source. Without a login the data source's own applies.
CfglocData cfglocDataFor(const string& dataSource);
