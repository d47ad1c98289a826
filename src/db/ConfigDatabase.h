// The database as the source of this process's configuration. Linking libqvrdbapi makes it one.
#pragma once

#include "db/DBConnection.h"
#include "stream/Datum.h"

#include <optional>

// Tells one state of the configuration from another.
struct QvConfigDBStats {
    long changeTime = 0;

    bool operator==(const QvConfigDBStats&) const = default;
    template <class Stream>
    bool route(Stream& stream)
    {
        return stream.route(changeTime);
    }
};

// Of the configuration that this process read last; nothing when it read none from the database.
std::optional<QvConfigDBStats> configStats();
// Of what the database holds now; nothing when it cannot be read.
std::optional<QvConfigDBStats> getDBTimes();
// Whether /etc/Corval.cfg now says something else than the settings in force.
bool isMasterFileChanged();
// What this process read last, in the syntax of the files: the settings of this machine, then the stanzas.
std::vector<datum> rawConfigBuffers();

// These concern the database that the settings in force name.
bool initDBConnectionPool(int minimum, int maximum);
// Null, too, when the configuration is in files.
std::unique_ptr<DBConnection> connectToConfigDatabase();
// -1 when it cannot be read.
int getDBClusterID();
