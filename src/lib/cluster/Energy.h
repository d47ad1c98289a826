// The energy records that the resource manager hands out.
#pragma once

#include "sdo/Context.h"

// The power model of one processor frequency.
struct ENERGY_COEFFICIENTS {
    double power_frequency = 0;   // kilohertz
    double power_factors[6] = {}; // A to F

    bool operator==(const ENERGY_COEFFICIENTS&) const = default;
    bool route(QvStream& stream) { return stream.routeAll(power_frequency, power_factors); }
};

class QvCoEfficients : public Context {
public:
    QV_Type sub_type() const override { return QV_CoEfficientsType; }
    const AttributeTable& attributes() const override;

    // To the log.
    void displayCoEfficients() const;

    std::vector<ENERGY_COEFFICIENTS> values;
};

// Energies in joules.
class QvEngCappingStats : public Context {
public:
    QV_Type sub_type() const override { return QV_EngCappingStatsType; }
    const AttributeTable& attributes() const override;

    double ac = 0;
    double ac_accu = 0;
    double non_comp_ac = 0;
    double non_comp_accu = 0;
    double energy_val = 0; // the cap, in kilowatt hours
    time_t start_time = 0;
    time_t reset_time = 0;
};

// What a job measured under one name, a row for each frequency.
class QvEnergyTag : public Context {
public:
    struct Row {
        int frequency = 0;
        double power = 0;
        double energy = 0;
        int elapsed = 0;
        double degradation = 0;

        bool operator==(const Row&) const = default;
        bool route(QvStream& stream) { return stream.routeAll(frequency, power, energy, elapsed, degradation); }
    };

    QV_Type sub_type() const override { return QV_EnergyTagType; }
    const AttributeTable& attributes() const override;

    string name;
    string user;
    int uid = 0;
    string stepId;
    time_t lastUsed = 0;
    std::vector<Row> rows;
};
