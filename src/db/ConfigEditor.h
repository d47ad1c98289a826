// The operations of qvr_config on a configuration in memory.
#pragma once

#include "db/ConfigInterface.h"
#include "db/StoredConfig.h"

// An item that is malformed, or names something that is not there or is there already.
struct BadConfigItem : QvError {
    explicit BadConfigItem(const string& reason);
};

// Both throw BadConfigItem, and QvError for data that cannot be used.
Strings display(const StoredConfig& config, const ConfigRequest& request);
StoredConfig edited(StoredConfig config, const ConfigRequest& request, const MasterFile& masterFile);
