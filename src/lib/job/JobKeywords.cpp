// Which keyword of the job command file sets what.
#include "job/JobKeywords.h"

#include "job/JobValues.h"
#include "job/StateNames.h"
#include "sdo/Attribute.h"

namespace {

// Where a keyword's value goes. All but the first need a step.
enum class Scope { Job, Step, Vars, Node, MasterTask, ParallelTask };
enum Author { User, Scheduler };

constexpr const char* NoYes[] = {"no", "yes"};
constexpr const char* Notifications[] = {"always", "error", "start", "never", "complete", "", "energy_data_error"};
constexpr const char* Checkpoints[] = {"", "", "no", "yes", "", "interval"};
constexpr const char* NodeUsages[] = {"shared", "shared_step", "not_shared_step", "not_shared", "slice_not_shared"};
constexpr const char* LargePages[] = {"no", "yes", "mandatory"};
constexpr const char* SmtStates[] = {"no", "yes", "as_is"};

struct Keyword {
    const char* name;
    Author author;
    Scope scope;
    // A keyword sets an attribute, to a text, a number or a word's place among `words`; or some bits of one;
    QV_Specification attribute = 0;
    StateNames words = {};
    int bits = 0;
    // or it has a function of its own.
    void (*store)(JobDraft& draft, const ConfigEntry& entry) = nullptr;
};

constexpr Keyword flag(const char* name, Author author, Scope scope, QV_Specification attribute, int bits)
{
    return {name, author, scope, attribute, {}, bits};
}

constexpr Keyword special(const char* name, Author author, Scope scope, decltype(Keyword::store) store)
{
    return {name, author, scope, 0, {}, 0, store};
}

template <LimitResource Resource, long (*Read)(const ConfigEntry&, const string&)>
constexpr Keyword limit(const char* name)
{
    return special(name, User, Scope::Step, [](JobDraft& draft, const ConfigEntry& entry) {
        readLimit(entry, Read, draft.step().stepVars.limits.edit()[Resource]);
    });
}

template <class Value>
Value valueOf(const ConfigEntry& entry)
{
    Value value{};
    storeValue(entry, entry.value, value);
    return value;
}

void storeOwner(JobDraft& draft, const ConfigEntry& entry)
{
    const std::optional<Account> account = getpwnam_qv(entry.value);
    if (!account)
        throw entry.error("there is no user " + entry.value);
    draft.job->credential = Credential(*account);
}

void storeJobType(JobDraft& draft, const ConfigEntry& entry)
{
    static constexpr const char* Types[] = {"serial", "parallel", "pvm", "", "torvex", "mpich"};
    Step& step = draft.step();
    step.mode = static_cast<Step::parallel_mode>(readWord(entry, entry.value, Types));
    step.stepVars.flags &= ~STEPVARS_FLAG_MPICHJOB;
    if (step.mode == Step::MPICH) {
        step.mode = Step::PARALLEL;
        step.stepVars.flags |= STEPVARS_FLAG_MPICHJOB;
    }
}

void storeHold(JobDraft& draft, const ConfigEntry& entry)
{
    static constexpr const char* Holds[] = {"no", "user", "system", "usersys"};
    static constexpr int Flags[] = {0, Step::FLAG_USER_HOLD, Step::FLAG_SYSTEM_HOLD,
                                    Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD};
    Step& step = draft.step();
    step.stepVars.hold = static_cast<StepVars::hold_t>(readWord(entry, entry.value, Holds));
    step.flags = (step.flags & ~Flags[StepVars::USERSYS_HOLD]) | Flags[step.stepVars.hold];
}

void storeEnvironment(JobDraft& draft, const ConfigEntry& entry)
{
    for (string& variable : split(entry.value, ";")) {
        if (variable.strip().find('=') < 1)
            throw entry.error("environment must be a list of NAME=value, separated by \";\"");
        draft.step().stepVars.environment.push_back(std::move(variable));
    }
}

void storeBlocking(JobDraft& draft, const ConfigEntry& entry)
{
    StepVars::Options& options = draft.step().stepVars.options.edit();
    const bool unlimited = equalIgnoringCase(entry.value, "unlimited");
    options.blocking = unlimited ? StepVars::BLOCKING_UNLIMITED : StepVars::BLOCKING_FACTOR;
    options.blockingFactor = unlimited ? 0 : valueOf<int>(entry);
}

void storeNodeCount(JobDraft& draft, const ConfigEntry& entry)
{
    const auto counts = valueOf<std::vector<int>>(entry);
    if (counts.empty() || counts.size() > 2 || counts.front() < 1 || counts.back() < counts.front())
        throw entry.error("nodes must be a number above 0, or a least and a most");
    draft.node().node->minInstances = counts.front();
    draft.node().node->maxInstances = counts.back();
}

void storeStagingDependency(JobDraft& draft, const ConfigEntry& entry)
{
    draft.step().stepVars.options.edit().dstgDependency = entry.value;
    draft.step().stepVars.flags |= STEPVARS_FLAG_DSTG_DEPENDENT;
}

void storeCheckpointExecuteDirectory(JobDraft& draft, const ConfigEntry& entry)
{
    StepVars::CheckpointFiles& files = draft.step().stepVars.ckpt.edit();
    files.ckptExecuteDir = entry.value;
    files.ckptExecuteDirSource = StepVars::FROM_JOB;
}

void storeCluster(JobDraft& draft, const ConfigEntry& entry)
{
    draft.step().stepVars.flags |= STEPVARS_FLAG_SCALE_ACROSS;
    draft.step().details.edit().scaleAcrossClusters.insert_last(readCluster(entry));
}

#define STORE(statement) [](JobDraft& draft, const ConfigEntry& entry) { statement; }

constexpr Keyword Keywords[] = {
    {"job_name", User, Scope::Job, QV_VarJobName},
    special("owner", Scheduler, Scope::Job, storeOwner),
    special("unix_group", Scheduler, Scope::Job, STORE(draft.job->credential.gname = entry.value)),
    special("credential_flags", Scheduler, Scope::Job, STORE(draft.job->credential.flags = valueOf<int>(entry))),
    {"job_number", Scheduler, Scope::Job, QV_VarJobNumber},
    {"schedd_host", Scheduler, Scope::Job, QV_VarJobScheddHost},
    {"submit_host", Scheduler, Scope::Job, QV_VarJobSubmitHost},
    {"scheduler_id", Scheduler, Scope::Job, QV_VarJobSchedulerId},
    {"queue_date", Scheduler, Scope::Job, QV_VarJobQueued},
    {"interactive", Scheduler, Scope::Job, QV_VarJobStepType, NoYes},
    {"remote_cluster", Scheduler, Scope::Job, QV_VarJobRemoteCluster},
    {"remote_user", Scheduler, Scope::Job, QV_VarJobRemoteUser},

    {"step_name", User, Scope::Step, QV_VarStepName},
    special("job_type", User, Scope::Step, storeJobType),
    {"executable", User, Scope::MasterTask, QV_VarTaskExecutable},
    {"arguments", User, Scope::MasterTask, QV_VarTaskExecArgs},
    special("environment", User, Scope::Step, storeEnvironment),
    {"initialdir", User, Scope::Vars, QV_VarStepVarsInitialDir},
    {"input", User, Scope::Vars, QV_VarStepVarsInput},
    {"output", User, Scope::Vars, QV_VarStepVarsOutput},
    {"error", User, Scope::Vars, QV_VarStepVarsError},
    {"shell", User, Scope::Vars, QV_VarStepVarsShell},
    special("umask", User, Scope::Step, STORE(draft.step().umask = readUmask(entry))),
    {"class", User, Scope::Vars, QV_VarStepVarsClass},
    {"group", User, Scope::Vars, QV_VarStepVarsGroup},
    {"account_no", User, Scope::Vars, QV_VarStepVarsAccount},
    {"comment", User, Scope::Vars, QV_VarStepVarsComment},
    {"notification", User, Scope::Vars, QV_VarStepVarsNotification, Notifications},
    {"notify_user", User, Scope::Vars, QV_VarStepVarsNotifyUser},
    special("hold", User, Scope::Step, storeHold),
    {"startdate", User, Scope::Vars, QV_VarStepVarsStartDate},
    {"dependency", User, Scope::Step, QV_VarStepDependency},
    flag("restart", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_RESTART),
    flag("coschedule", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_COSCHEDULE),
    {"trace", User, Scope::Step, QV_VarStepTrace, NoYes},
    {"cluster_option", User, Scope::Vars, QV_VarStepVarsClusterOption},
    flag("stage_in", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_STAGE_IN),
    flag("stage_out", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_STAGE_OUT),
    special("dstg_dependency", User, Scope::Step, storeStagingDependency),

    {"checkpoint", User, Scope::Vars, QV_VarStepVarsCheckpoint, Checkpoints},
    {"ckpt_dir", User, Scope::Vars, QV_VarStepVarsCkptDir},
    {"ckpt_file", User, Scope::Vars, QV_VarStepVarsCkptFile},
    special("ckpt_execute_dir", User, Scope::Step, storeCheckpointExecuteDirectory),
    {"ckpt_interval", User, Scope::Vars, QV_VarStepVarsCkptInterval},
    {"ckpt_control", User, Scope::Vars, QV_VarStepVarsCkptControl},
    flag("restart_from_ckpt", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_RESTART_FROM_CKPT),
    flag("restart_on_same_nodes", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_RESTART_ON_SAME_NODES),
    flag("kelvane_job", User, Scope::Vars, QV_VarStepVarsFlags, STEPVARS_FLAG_KELVANE_JOB),

    limit<LIMIT_CPU, readSeconds>("cpu_limit"),
    limit<LIMIT_TASK_CPU, readSeconds>("job_cpu_limit"),
    limit<LIMIT_WALL_CLOCK, readSeconds>("wall_clock_limit"),
    limit<LIMIT_CKPT_TIME, readSeconds>("ckpt_time_limit"),
    limit<LIMIT_FILE, readAmount>("file_limit"),
    limit<LIMIT_DATA, readAmount>("data_limit"),
    limit<LIMIT_STACK, readAmount>("stack_limit"),
    limit<LIMIT_CORE, readAmount>("core_limit"),
    limit<LIMIT_RSS, readAmount>("rss_limit"),
    limit<LIMIT_MEMLOCK, readAmount>("memlock_limit"),
    limit<LIMIT_AS, readAmount>("as_limit"),
    limit<LIMIT_NPROC, readAmount>("nproc_limit"),
    limit<LIMIT_NOFILE, readAmount>("nofile_limit"),
    limit<LIMIT_LOCKS, readAmount>("locks_limit"),

    {"image_size", User, Scope::Vars, QV_VarStepVarsImageSize},
    {"large_page", User, Scope::Vars, QV_VarStepVarsLargePage, LargePages},
    {"smt", User, Scope::Vars, QV_VarStepVarsSmtRequired, SmtStates},
    {"node_usage", User, Scope::Step, QV_VarStepSharing, NodeUsages},
    special("blocking", User, Scope::Step, storeBlocking),
    {"task_geometry", User, Scope::Step, QV_VarStepTaskGeometry},
    {"topology", User, Scope::Step, QV_VarStepTopologyRequirement},
    special("island_count", User, Scope::Step,
            STORE(draft.step().details.edit().islandCounts = valueOf<std::vector<int>>(entry))),
    special("step_resources", User, Scope::Step,
            STORE(draft.step().details.edit().resourceReqs = readResources(entry))),
    special("network", User, Scope::Step,
            STORE(draft.step().details.edit().adapterReqs.push_back(readAdapterReq(entry)))),
    flag("bulkxfer", User, Scope::Step, QV_VarStepFlags, Step::FLAG_BULKXFER),
    special("rset", User, Scope::Step, STORE(readRSet(entry, draft.step().rset.edit()))),
    special("mcm_affinity_options", User, Scope::Step, STORE(readAffinityOptions(entry, draft.step().rset.edit()))),
    special("task_affinity", User, Scope::Step, STORE(readTaskAffinity(entry, draft.step().rset.edit().cores))),
    special("cpus_per_core", User, Scope::Step,
            STORE(draft.step().rset.edit().cores.cpusPerCore = valueOf<int>(entry))),
    special("parallel_threads", User, Scope::Step,
            STORE(draft.step().rset.edit().cores.parallelThreads = valueOf<int>(entry))),
    {"energy_policy_tag", User, Scope::Vars, QV_VarStepVarsEnergyPolicyTag},
    {"perf_variation", User, Scope::Vars, QV_VarStepVarsPerfVariation},
    {"max_perf_decrease_allowed", User, Scope::Vars, QV_VarStepVarsMaxPerfDecreaseAllowed},
    {"energy_saving_req", User, Scope::Vars, QV_VarStepVarsEnergySavingReq},

    {"node_name", User, Scope::Node, QV_VarNodeName},
    special("nodes", User, Scope::Step, storeNodeCount),
    {"tasks_per_node", User, Scope::ParallelTask, QV_VarTaskInstancesPerMachine},
    {"requirements", User, Scope::Node, QV_VarNodeRequirements},
    {"preferences", User, Scope::Node, QV_VarNodePreferences},
    special("resources", User, Scope::Step, STORE(draft.node().task->resourceReqs = readResources(entry))),
    special("node_resources", User, Scope::Step, STORE(draft.node().node->resourceReqs = readResources(entry))),
    special("hosts", Scheduler, Scope::Step, STORE(draft.node().hosts = valueOf<HostList>(entry))),

    {"state", Scheduler, Scope::Step, QV_VarStepState, StepStateNames},
    flag("user_exits", Scheduler, Scope::Step, QV_VarStepFlags, Step::FLAG_JOB_USER_EXITS_OK),
    flag("move_hold", Scheduler, Scope::Step, QV_VarStepFlags, Step::FLAG_MOVE_JOB_HOLD),
    flag("modify_hold", Scheduler, Scope::Step, QV_VarStepFlags, Step::FLAG_MODIFY_HOLD),
    {"eligible_time", Scheduler, Scope::Step, QV_VarStepEligibleTime},
    {"dispatch_time", Scheduler, Scope::Step, QV_VarStepDispatchTime},
    {"completion_date", Scheduler, Scope::Step, QV_VarStepCompletionDate},
    {"completion_code", Scheduler, Scope::Step, QV_VarStepCompletionCode},
    {"checkpointing", Scheduler, Scope::Step, QV_VarStepCheckpointing, NoYes},
    {"last_good_ckpt", Scheduler, Scope::Step, QV_VarStepLastGoodCkptStartTime},
    {"kelvane_job_id", Scheduler, Scope::Vars, QV_VarStepVarsKelvaneJobId},
    {"task_migration", Scheduler, Scope::Step, QV_VarStepTaskMigration, NoYes},
    {"preemptable", Scheduler, Scope::Step, QV_VarStepPreemptable, NoYes},
    {"preemption_count", Scheduler, Scope::Step, QV_VarStepPreemptionCount},
    {"preempted_for", Scheduler, Scope::Step, QV_VarStepPsid},
    special("preempt_wait_list", Scheduler, Scope::Step,
            STORE(draft.step().details.edit().preemptWaitList = valueOf<Strings>(entry))),
    {"monitor_program", Scheduler, Scope::Step, QV_VarStepMonitorProgram},
    {"start_mail_text", Scheduler, Scope::Step, QV_VarStepStartMailText},
    {"dstg_in_exit_code", Scheduler, Scope::Step, QV_VarStepDstgInExitCode},
    special("cpus", Scheduler, Scope::Step, STORE(draft.steps.back().cpus = readCpuUsages(entry))),
    special("network_usage", Scheduler, Scope::Step,
            STORE(draft.step().details.edit().networkUsages.push_back(readNetworkUsage(entry)))),
    special("cluster", Scheduler, Scope::Step, storeCluster),
    {"fan_out", Scheduler, Scope::Step, QV_VarStepFanOut},

    flag("energy_on", Scheduler, Scope::Step, QV_VarStepEnergyFlags, Step::FLAG_ENERGY_ON),
    flag("energy_first_run", Scheduler, Scope::Step, QV_VarStepEnergyFlags, Step::FLAG_ENERGY_FIRSTTIMERUN),
    {"energy_tag", Scheduler, Scope::Step, QV_VarStepEnergyTag},
    {"cpu_frequency", Scheduler, Scope::Step, QV_VarStepCpuFrequency},
    {"estimated_power", Scheduler, Scope::Step, QV_VarStepPowerPerMachine},
    {"estimated_time", Scheduler, Scope::Step, QV_VarStepEstimatedTime},
    {"perf_degradation", Scheduler, Scope::Step, QV_VarStepPerfDegradation},
    {"energy_saving", Scheduler, Scope::Step, QV_VarStepEnergySaving},

    special("tv_block", Scheduler, Scope::Step, STORE(draft.step().torvex.edit().name = entry.value)),
    special("tv_shape", Scheduler, Scope::Step, STORE(draft.step().torvex.edit().size = readShape(entry))),
    special("tv_midplanes", Scheduler, Scope::Step,
            STORE(draft.step().torvex.edit().midplanes = valueOf<Strings>(entry))),
    special("tv_iolinks", Scheduler, Scope::Step, STORE(draft.step().torvex.edit().ioLinks = valueOf<Strings>(entry))),
    special("tv_corner", Scheduler, Scope::Step, STORE(draft.step().torvex.edit().corner = entry.value)),
    special("tv_sub_shape", Scheduler, Scope::Step, STORE(draft.step().torvex.edit().subBlockShape = readShape(entry))),
};

#undef STORE

Context& recordOf(JobDraft& draft, Scope scope)
{
    switch (scope) {
    case Scope::Step:
        return draft.step();
    case Scope::Vars:
        return draft.step().stepVars;
    case Scope::Node:
        return *draft.node().node;
    case Scope::MasterTask:
        return *draft.steps.back().master;
    case Scope::ParallelTask:
        return *draft.node().task;
    default:
        return *draft.job;
    }
}

Ref<Element> elementFor(const Keyword& keyword, const Context& record, const ConfigEntry& entry)
{
    if (keyword.bits) {
        int flags = 0;
        record.fetch(keyword.attribute)->to_int(flags);
        return Element::allocate_int(valueOf<bool>(entry) ? flags | keyword.bits : flags & ~keyword.bits);
    }
    if (!keyword.words.empty())
        return Element::allocate_int(readWord(entry, entry.value, keyword.words));
    switch (record.attributes().find(keyword.attribute)->type()) {
    case QV_IntegerType:
        return Element::allocate_int(valueOf<int>(entry));
    case QV_Integer64Type:
        return Element::allocate_int64(valueOf<long>(entry));
    case QV_FloatType:
        return Element::allocate_float(valueOf<double>(entry));
    default:
        return Element::allocate_string(entry.value);
    }
}

const Keyword& keywordOf(const ConfigEntry& entry)
{
    for (const Keyword& keyword : Keywords)
        if (equalIgnoringCase(keyword.name, entry.keyword))
            return keyword;
    throw entry.error("unknown keyword " + entry.keyword);
}

} // namespace

void applyKeyword(JobDraft& draft, const ConfigEntry& entry)
{
    const Keyword& keyword = keywordOf(entry);
    if (keyword.store == storeOwner && draft.ownerKnown)
        return;
    if (keyword.author == Scheduler && !draft.fromScheduler)
        throw entry.error("only a scheduler can set " + entry.keyword);
    if (keyword.scope != Scope::Job && draft.steps.empty())
        throw entry.error("a line \"step\" must come before " + entry.keyword);
    if (keyword.store)
        return keyword.store(draft, entry);
    Context& record = recordOf(draft, keyword.scope);
    record.insert(keyword.attribute, elementFor(keyword, record, entry));
}
