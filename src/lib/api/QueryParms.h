// The body of every query.
#pragma once

#include "fwork/CmdParms.h"

enum QueryFlags : int {
    QUERY_ALL = 1,
    QUERY_JOBID = 2,
    QUERY_STEPID = 4,
    QUERY_USER = 8,
    QUERY_GROUP = 16,
    QUERY_CLASS = 32,
    QUERY_HOST = 64,
    QUERY_MEDIUM = 262144,
    QUERY_ENERGY = 1048576,
    QUERY_ETAGNAME = 2097152,
    QUERY_CAPPING = 16777216,
};

enum : QV_Specification {
    QV_VarQueryParmsFlags = 12201,
    QV_VarQueryParmsUserList,
    QV_VarQueryParmsHostList,
    QV_VarQueryParmsGroupList,
    QV_VarQueryParmsClassList,
    QV_VarQueryParmsStepList,
    QV_VarQueryParmsJobList,
    QV_VarQueryParmsETagList,
    QV_VarQueryParmsSpecifications,
};

// The integer element that ends a reply.
enum EndingInteger : int { EndForUser = 0, EndForAdministrator = 1, EndForNobody = 2 };

class QueryParms : public CmdParms {
public:
    QV_Type sub_type() const override { return QV_QueryParmsType; }
    const AttributeTable& attributes() const override;

    bool has(QueryFlags flag) const { return (flags & flag) != 0; }

    int flags = 0;
    Strings users;
    Strings hosts;
    Strings groups;
    Strings classes;
    Strings steps;
    Strings jobs;
    Strings energyTags;
    Vector<int> specifications; // the attributes wanted; a record type of which it names none is sent whole
};
