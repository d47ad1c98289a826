// The ODBC library. It is loaded at run time, so that a cluster on configuration files does not need it.
#pragma once

#include "util/String.h"

class DBLibrary {
public:
    static constexpr const char* Name = "libodbc.so";

    // Whether it is loaded. It stays loaded: its drivers leave handlers behind that outlive a connection.
    static bool init();
    // An attribute of a data source, as its driver reads it from the files of data sources; empty when there is none.
    static string sourceAttribute(const string& dataSource, const char* name);
};
