// The query about energy policy tags.
#pragma once

#include "resmgr/energy/EnergyTags.h"
#include "resmgr/queries/UserCommand.h"

namespace resmgr {

// Its reply begins with a bare int: the number of tags, or NotEnergyAware.
class QueryEnergyTags : public Query {
public:
    static constexpr int NotEnergyAware = -2;

    QueryEnergyTags() : Query("QueryEnergyTags", "energy tags") {}

private:
    bool answer() override;
    TagSelection selection() const;
    bool sendTags(const std::vector<Ref<QvEnergyTag>>& tags);
};

} // namespace resmgr
