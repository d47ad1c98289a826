// The tables. Each class is one row, and names its table and its columns once.
#pragma once

#include "util/String.h"

// One row, made in the same transaction as the tables.
struct TQV_Cluster {
    static constexpr const char* Name = "TQV_Cluster";
    static constexpr const char* Key = "clusterID";

    int clusterID = 0;
    long change_time = 0; // in microseconds; grows with every change of the configuration

    void forEachColumn(auto column)
    {
        column("clusterID", clusterID);
        column("change_time", change_time);
    }
};

// One value of the configuration. A row with the empty keyword says that the stanza exists.
struct TQV_Config {
    static constexpr const char* Name = "TQV_Config";
    static constexpr const char* Key = "kind, stanza, keyword";

    string kind;
    string stanza;
    string keyword;
    string setting;

    void forEachColumn(auto column)
    {
        column("kind", kind);
        column("stanza", stanza);
        column("keyword", keyword);
        column("setting", setting);
    }
};

// A host that has fetched its configuration, and the master that served it.
struct TQVR_RegisteredHost {
    static constexpr const char* Name = "TQVR_RegisteredHost";
    static constexpr const char* Key = "host";

    string host;
    string server;

    void forEachColumn(auto column)
    {
        column("host", host);
        column("server", server);
    }
};

// The power factors of one CPU frequency. The scheduling side writes them.
struct TQVR_EnergyCoEfficients {
    static constexpr const char* Name = "TQVR_EnergyCoEfficients";
    static constexpr const char* Key = "clusterID, frequency";

    int clusterID = 0;
    int frequency = 0;
    double power_factor_a = 0;
    double power_factor_b = 0;
    double power_factor_c = 0;
    double power_factor_d = 0;
    double power_factor_e = 0;
    double power_factor_f = 0;

    void forEachColumn(auto column)
    {
        column("clusterID", clusterID);
        column("frequency", frequency);
        column("power_factor_a", power_factor_a);
        column("power_factor_b", power_factor_b);
        column("power_factor_c", power_factor_c);
        column("power_factor_d", power_factor_d);
        column("power_factor_e", power_factor_e);
        column("power_factor_f", power_factor_f);
    }
};

// What a user's tagged step would use at one CPU frequency. The scheduling side writes them.
struct TQVR_EnergyPolicyTag {
    static constexpr const char* Name = "TQVR_EnergyPolicyTag";
    static constexpr const char* Key = "clusterID, userid, energy_tag_name, frequency";

    int clusterID = 0;
    long userid = 0;
    string user_name;
    string energy_tag_name;
    string job_step_id;
    long last_used_time = 0;
    int frequency = 0;
    double energy = 0;
    double energy_variation = 0;
    int elapsed_time = 0;
    double time_variation = 0;

    void forEachColumn(auto column)
    {
        column("clusterID", clusterID);
        column("userid", userid);
        column("user_name", user_name);
        column("energy_tag_name", energy_tag_name);
        column("job_step_id", job_step_id);
        column("last_used_time", last_used_time);
        column("frequency", frequency);
        column("energy", energy);
        column("energy_variation", energy_variation);
        column("elapsed_time", elapsed_time);
        column("time_variation", time_variation);
    }
};
