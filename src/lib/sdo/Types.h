// Type tags of data objects, and attribute identifiers. Both travel and are stored: never renumber one.
#pragma once

// Identifies an attribute. Each record's header declares its own, as `enum : QV_Specification { ... }`.
using QV_Specification = int;

enum QV_Type : int {
    // Plain values
    QV_NullType = 1,
    QV_IntegerType = 2,
    QV_Integer64Type = 3,
    QV_FloatType = 5,
    QV_ArrayType = 7,
    QV_StructureType = 8, // an attribute's value in the form of its own class
    QV_ContextType = 17,
    QV_StringType = 55,

    // Configuration and cluster
    QV_AdapterType = 0,
    QV_FeatureType = 4,
    QV_MachineType = 6,
    QV_SwitchAdapterType = 67,
    QV_StripedAdapterType = 70,
    QV_AggregateAdapterType = 95,
    QV_MachineGroupType = 100,
    QV_MachineGroupInstanceType = 101,
    QV_RegionType = 102,
    QV_ClusterType = 103,
    QV_MClusterType = 104,
    QV_ClassType = 105,
    QV_ResourceType = 106,
    QV_RunpolicyType = 107,
    QV_McmType = 108,
    QV_CoEfficientsType = 109,
    QV_EngCappingStatsType = 110,
    QV_EnergyTagType = 111,
    QV_ConfigStatsType = 112,
    QV_ConfigStringContainerType = 113,
    QV_InfiniBandAdapterType = 144,
    QV_InfiniBandAdapterPortType = 145,
    QV_HfiAdapterType = 210,

    // Jobs
    QV_CredentialType = 18,
    QV_JobType = 30,
    QV_StepListType = 31,
    QV_StepVarsType = 32,
    QV_NodeType = 33,
    QV_NodeMachineUsageType = 34,
    QV_TaskType = 35,
    QV_TaskVarsType = 36,
    QV_TaskInstanceType = 37,
    QV_StatusType = 38,
    QV_AdapterReqType = 39,
    QV_NetworkUsageType = 40,
    QV_ResourceReqType = 41,
    QV_JobSummaryType = 42,
    QV_WlmStatType = 43,
    QV_LimitType = 44,
    QV_StepType = 50,
    QV_LmClusterAttributeType = 76,

    // Parameters of requests
    QV_CmdParmsType = 160,
    QV_QueryParmsType = 161,
    QV_CtlParmsType = 162,
    QV_RmRegistrationParmsType = 163,
    QV_KelvaneCkptParmsType = 164,
    QV_CkptUpdateType = 165,
    QV_MigrateParmsType = 166,
    QV_MigrateUpdateType = 216,

    // Schedulers and their events
    QV_SchedulerRegistrationType = 186,
    QV_ResourceManagerAddJobEventType = 187,
    QV_ResourceManagerDeleteJobEventType = 188,
    QV_ResourceManagerJobStateChangeEventType = 189,
    QV_ResourceManagerMachineConfigEventType = 190,
    QV_ResourceManagerMachineUpdateEventType = 191,
    QV_ResourceManagerMachineDownEventType = 192,
    QV_ResourceManagerUpEventType = 193,
    QV_ResourceManagerDownEventType = 194,
    QV_ResourceManagerJobMgrUpEventType = 195,
    QV_ResourceManagerJobMgrDownEventType = 196,
    QV_ResourceManagerAllJobsEventType = 197,
    QV_ResourceManagerAllMachinesEventType = 198,
    QV_ResourceManagerUpdateStepEventType = 203,
    QV_ResourceManagerJobIdChangeEventType = 204,
    QV_JobKeySetType = 205,
    QV_ResourceManagerUpdateAdapterEventType = 206,

    QV_MaxType = 222,
};
