// The ODBC library. It is loaded at run time, so that a cluster on configuration files does not need it.
#pragma once

class DBLibrary {
public:
    static constexpr const char* Name = "libodbc.so";

    // Whether it is loaded. It stays loaded: its drivers leave handlers behind that outlive a connection.
    static bool init();
};
