// qvr_config: loading, showing and changing the configuration in the database.
#pragma once

#include "util/QvError.h"
#include "util/Text.h"

#include <optional>

// With the items that each takes. A stanza is named as kind=name, and a machine of a group as machine_group=name:host.
enum QVR_config_op {
    R_CONFIG_I = 0,        // configuration files, which replace all data; of two, the later holds
    R_CONFIG_C = 1,        // keyword=value, for the hosts; the empty value removes a keyword
    R_CONFIG_D = 2,        // keywords, for the hosts
    R_CONFIG_STANZA_C = 3, // a stanza, then keyword=value
    R_CONFIG_STANZA_D = 4, // stanzas or kinds
    R_CONFIG_STANZA_A = 5, // a stanza, then any keyword=value
    R_CONFIG_STANZA_R = 6, // stanzas
    R_CONFIG_STANZA_F = 7, // a file of stanzas
};

enum QVR_config_result {
    R_CONFIG_OK = 0,
    R_CONFIG_NO_CONNECTION = -2,
    R_CONFIG_BAD_DATA = -3,
    R_CONFIG_DATABASE_FAILED = -4,
    R_CONFIG_BAD_ITEM = -5,
    R_CONFIG_NOT_PERMITTED = -6,
    // The change stands, but users read the configuration of before: its copy for them cannot be made.
    R_CONFIG_COPY_FAILED = -7,
    R_CONFIG_NO_ODBC = -10,
    R_CONFIG_NO_DATA_SOURCE = -11,
};

struct ConfigRequest {
    QVR_config_op op = R_CONFIG_D;
    Strings items = {};
    Strings hosts = {"default"};
    bool no_reconfig = false;
};

struct ConfigReply {
    QVR_config_result result = R_CONFIG_OK;
    // For R_CONFIG_D `host:keyword=value`, where the value is "NULL" when there is none and `#group#value` when it is
    // inherited from that group or from "default". For R_CONFIG_STANZA_D the lines of the stanzas.
    Strings output = {};
    std::optional<QvError> error = {};
};

// Works on the database that /etc/Corval.cfg names. A change is made whole or not at all, and only when every machine
// could start from the result; then the running masters are told. Only administrators may change anything.
ConfigReply qvr_config(const ConfigRequest& request);
