// Each column's key, title, width and value.
#include "commands/qvrq/Categories.h"

#include <algorithm>

namespace qvrq {

namespace {

constexpr const char* ScaleAcross = "scale_across";

// -1 for a negative number, else the smaller of the two.
int z_imax(int number, int most)
{
    return number < 0 ? -1 : std::min(number, most);
}

string CreateTimeString(time_t time, Form form)
{
    return time < 1 ? string() : formatTime(time, form == Form::Raw ? "%m/%d/%Y %H:%M" : "%m/%d %H:%M");
}

string stepId(const QVQ_STEP& s, Form form)
{
    return form == Form::Raw ? s.fullId() : s.CreateIdString(form == Form::Wide);
}

string completionCode(const QVQ_STEP& s, Form form)
{
    return s.hasCompletionCode() ? string(form == Form::Raw ? s.step.rc : z_imax(s.step.rc, 999)) : string();
}

string imageSize(const QVQ_STEP& s, Form form)
{
    constexpr long TooWide = 100'000'000'000;
    return form == Form::Raw || s.imageSize() < TooWide ? string(s.imageSize())
                                                        : formatted("%.3e", static_cast<double>(s.imageSize()));
}

string jobType(const QVQ_STEP& s, Form form)
{
    if (form == Form::Raw || s.step.mode == Step::PVM)
        return s.typeName();
    return s.step.mode == Step::SERIAL ? "SER" : s.step.mode == Step::PARALLEL ? "PAR" : "";
}

string hostCount(const QVQ_STEP& s, Form form)
{
    return string(form == Form::Raw ? s.step.machines->size() : z_imax(s.step.machines->size(), 9999));
}

string hostName(const QVQ_STEP& s, Form form)
{
    const string host = s.firstMachine();
    if (s.isRunning())
        return form == Form::Raw ? host : trim_domain(host);
    return s.isIdle() && !host.empty() ? "(alloc)" : "";
}

string submitted(const QVQ_STEP& s, Form)
{
    tm date{};
    localtime_r(&s.job.queued, &date);
    return formatted("%2d/%-2d %02d:%02d", date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min);
}

string runningOn(const QVQ_STEP& s, Form)
{
    if (!s.isRunning())
        return {};
    return equalIgnoringCase(s.vars.options->clusterOption, ScaleAcross) ? ScaleAcross : trim_domain(s.firstMachine());
}

#define VALUE(expression)                                                                                              \
    []([[maybe_unused]] const QVQ_STEP& s, [[maybe_unused]] Form form) { return string(expression); }

const std::vector<QV_Specification> IdAttributes = {QV_VarJobId, QV_VarJobNumber, QV_VarJobScheddHost,
                                                    QV_VarStepNumber};

const Category Categories[] = {
    {"jn", "Job Name", {"Job Name", 20}, Category::Widens, VALUE(s.job.name), {QV_VarJobName}},
    {"sn", "Step Name", {"Step Name", 20}, Category::Widens, VALUE(s.step.name), {QV_VarStepName}},
    {"id", "Step ID", {"Step Id", 24}, Category::Widens, stepId, IdAttributes},
    {"o",
     "Owner",
     {"Owner", 11},
     Category::Widens,
     VALUE(s.job.credential.uname),
     {QV_VarJobCredential, QV_VarCredentialUname}},
    {"st", "Status", {"ST", 2}, Category::Fixed, VALUE(s.shortStatus()), {QV_VarStepCheckpointing}},
    {"dq",
     "Queue Date",
     {"Queue Date", 11},
     Category::Fixed,
     VALUE(CreateTimeString(s.job.queued, form)),
     {QV_VarJobQueued}},
    {"dd",
     "Dispatch Date",
     {"Disp. Date", 11},
     Category::Fixed,
     VALUE(CreateTimeString(s.step.dispatchTime, form)),
     {QV_VarStepDispatchTime}},
    {"dc",
     "Completion Date",
     {"Comp. Date", 11},
     Category::Fixed,
     VALUE(CreateTimeString(s.hasCompletionDate() ? s.step.completed : 0, form)),
     {QV_VarStepCompletionDate}},
    {"dh",
     "Hold Date",
     {"Hold Until", 11},
     Category::Fixed,
     VALUE(CreateTimeString(s.vars.startDate, form)),
     {QV_VarStepVars, QV_VarStepVarsStartDate}},
    {"cc", "Completion Code", {"CC", 3}, Category::Fixed, completionCode, {QV_VarStepCompletionCode}},
    {"is",
     "Virtual Image Size",
     {"Im.Size", 11},
     Category::Fixed,
     imageSize,
     {QV_VarStepVars, QV_VarStepVarsImageSize}},
    {"jt",
     "Job Type (serial/parallel/pvm)",
     {"Type", 4},
     Category::Fixed,
     jobType,
     {QV_VarStepMode, QV_VarStepVars, QV_VarStepVarsFlags}},
    {"nh", "Number of hosts allocated to job", {"NM", 4}, Category::Fixed, hostCount, {QV_VarStepMachines}},
    {"nw", nullptr, {"NW", 4}, Category::Unpadded, VALUE(""), {}},
    {"gl",
     "Corvalle Group",
     {"QV Group", 10},
     Category::Widens,
     VALUE(s.vars.group),
     {QV_VarStepVars, QV_VarStepVarsGroup}},
    {"gu",
     "Unix Group",
     {"Unix Group", 10},
     Category::Widens,
     VALUE(s.job.credential.gname),
     {QV_VarJobCredential, QV_VarCredentialGname}},
    {"a",
     "Account Number",
     {"Account", 8},
     Category::Widens,
     VALUE(s.vars.account),
     {QV_VarStepVars, QV_VarStepVarsAccount}},
    {"h",
     "Host (First hostname if more than one host allocated to job)",
     {"Running On", 24},
     Category::Widens,
     hostName,
     {QV_VarStepMachines}},
};

const Category Standard[] = {
    {"", nullptr, {"Id", 24}, Category::Widens, stepId, IdAttributes},
    {"",
     nullptr,
     {"Owner", 10},
     Category::Widens,
     VALUE(s.job.credential.uname),
     {QV_VarJobCredential, QV_VarCredentialUname}},
    {"", nullptr, {"Submitted", 11}, Category::Fixed, submitted, {QV_VarJobQueued}},
    {"", nullptr, {"ST", 2}, Category::Fixed, VALUE(s.shortStatus()), {QV_VarStepCheckpointing}},
    {"", nullptr, {"Class", 12}, Category::Widens, VALUE(s.vars.jobClass), {QV_VarStepVars, QV_VarStepVarsClass}},
    {"", nullptr, {"Running On", -11}, Category::Fixed, runningOn, {QV_VarStepMachines, QV_VarStepVarsClusterOption}},
};

#undef VALUE

} // namespace

std::span<const Category> allCategories()
{
    return Categories;
}

const Category* findCategory(std::string_view key)
{
    const Category* const found = std::ranges::find(Categories, key, &Category::key);
    return found == std::end(Categories) ? nullptr : found;
}

CategoryList standardCategories()
{
    CategoryList columns;
    for (const Category& column : Standard)
        columns.push_back(&column);
    return columns;
}

} // namespace qvrq
