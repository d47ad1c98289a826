// What the resource manager has told the region manager about energy and power.
#pragma once

#include "cluster/Energy.h"
#include "cluster/QvMachine.h"

#include <unordered_map>

namespace regmgr {

// Any thread may call it.
class RegionEnergy {
public:
    // The first word of an answer about coefficients.
    enum HasData : int { Unknown = -1, Disabled = 0, Held = 1 };

    struct Answer {
        HasData hasEngData;
        Ref<QvCoEfficients> coefficients; // never changed once they are held, so they are sent without the lock
    };

    void noteCoefficientsRequested();
    void storeCoefficients(Ref<QvCoEfficients> coefficients);
    void noteDisabled();
    Answer answerForStartd() const;

    void setS3Enabled(bool enabled);
    bool isS3Enabled() const;
    void storePowerStates(const Strings& nodes, const std::vector<PowerStates>& states);
    // With suspension in use: whether the node sleeps, is on its way, or has no known state.
    bool excusesSilenceOf(const string& node) const;

private:
    mutable Semaphore energy_lock; // guards the rest
    std::unordered_map<string, PowerStates> node_pstate;
    bool s3_enabled = false;
    bool prepareEnergyData = false; // coefficients are asked for, and have not come yet
    HasData hasData = Unknown;
    Ref<QvCoEfficients> engCoeff;
};

} // namespace regmgr
