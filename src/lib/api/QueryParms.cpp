// The attributes of a query's parameters.
#include "api/QueryParms.h"

#include "sdo/Attribute.h"

const AttributeTable& QueryParms::attributes() const
{
    static const AttributeTable rows = AttributeTable::of<QueryParms>(
        {
            ATTRIBUTE(QV_VarQueryParmsFlags, &QueryParms::flags),
            ATTRIBUTE(QV_VarQueryParmsUserList, &QueryParms::users),
            ATTRIBUTE(QV_VarQueryParmsHostList, &QueryParms::hosts),
            ATTRIBUTE(QV_VarQueryParmsGroupList, &QueryParms::groups),
            ATTRIBUTE(QV_VarQueryParmsClassList, &QueryParms::classes),
            ATTRIBUTE(QV_VarQueryParmsStepList, &QueryParms::steps),
            ATTRIBUTE(QV_VarQueryParmsJobList, &QueryParms::jobs),
            ATTRIBUTE(QV_VarQueryParmsETagList, &QueryParms::energyTags),
            ATTRIBUTE(QV_VarQueryParmsSpecifications, &QueryParms::specifications),
        },
        &table());
    return rows;
}
