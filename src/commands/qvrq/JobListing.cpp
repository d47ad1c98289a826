// Counting the steps and handing them to the chosen listing; the listings in columns; the summary.
#include "commands/qvrq/JobListing.h"

#include "commands/qvrq/LongListing.h"
#include "job/Statistics.h"

#include <algorithm>
#include <unistd.h>

namespace qvrq {

namespace {

using Steps = std::vector<QVQ_STEP>;

Steps stepsToShow(const QueryObjects& jobs, const Options& options)
{
    Steps steps;
    steps.reserve(jobs.size());
    for (const Job& job : jobs.as<Job>())
        for (const Step* const step : job.steps) {
            const QVQ_STEP record{job, *step};
            if (record.hasKnownState())
                steps.push_back(record);
            else if (options.Cmd_Debug)
                dprintfx(Debug::Output, "Status of job step %s can not be determined. Status = %d\n",
                         visible(record.fullId()).c_str(), step->state());
        }
    return steps;
}

struct QVQ_STATUS_LINE {
    int rank;
    time_t queued;
    string status_line;
};

// Running steps first, and within a rank the oldest. The steps of a job stay in their order.
void DisplayQueryStatusLines(const Table<QVQ_STEP>& table, const Steps& steps)
{
    std::vector<QVQ_STATUS_LINE> lines;
    std::vector<const QVQ_STATUS_LINE*> order;
    lines.reserve(steps.size());
    for (const QVQ_STEP& record : steps)
        order.push_back(&lines.emplace_back(record.rank(), record.job.queued, table.row(record) + '\n'));
    std::ranges::stable_sort(order, {},
                             [](const QVQ_STATUS_LINE* line) { return std::pair(-line->rank, line->queued); });
    for (const QVQ_STATUS_LINE* const line : order)
        printText(line->status_line);
}

void displayColumns(const Steps& steps, const Options& options)
{
    if (steps.empty())
        return;
    const Form form = options.W_option ? Form::Wide : Form::Narrow;
    std::vector<Column<QVQ_STEP>> columns;
    for (const Category* const category : options.categories)
        columns.push_back({category->column, [=](const QVQ_STEP& record) { return category->value(record, form); },
                           category->sizing == Category::Unpadded ? UNADJUSTED : LEFT_ADJUSTED});
    Table<QVQ_STEP> table(std::move(columns));
    for (size_t index = 0; index < options.categories.size(); ++index)
        if (options.W_option && options.categories[index]->sizing == Category::Widens)
            table.widen(index, steps);
    printLine(table.header());
    printLine(table.separator());
    if (options.major == QRY_STD)
        DisplayQueryStatusLines(table, steps);
    else
        table.printRows(steps);
}

void Display_R_Format(const QVQ_STEP& record, const CategoryList& categories)
{
    const auto valueOf = [&](const Category* category) { return visible(category->value(record, Form::Raw)); };
    printLine(join(categories | std::views::transform(valueOf), "!"));
}

void displayLong(const Steps& steps, const Options& options)
{
    if (!steps.empty() && !getpwuid_qv(getuid())) {
        dprintfx(Debug::Error, "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n", MyName, getuid());
        throw Exit{EXIT_FAILURE};
    }
    const bool query_main = std::ranges::any_of(
        steps, [](const QVQ_STEP& record) { return !record.step.details->scaleAcrossClusters.empty(); });
    string block;
    for (const QVQ_STEP& record : steps) {
        block.clear();
        DisplayStepLong({record, options.medium, query_main}, block);
        printText(block);
    }
}

void displayTotals(const Steps& steps, bool wholeQueue)
{
    int counts[static_cast<int>(Tally::Nowhere) + 1] = {};
    for (const QVQ_STEP& record : steps)
        ++counts[static_cast<int>(record.tally())];
    const auto [waiting, pending, running, held, preempted, uncounted] = counts;
    dprintfx(Debug::Output,
             wholeQueue
                 ? "\n%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d preempted\n"
                 : "\n%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d preempted\n",
             static_cast<int>(steps.size()) - uncounted, waiting, pending, running, held, preempted);
}

int stepCountOf(const JobSummary& summary)
{
    return summary.waiting + summary.pending + summary.running + summary.held + summary.preempted;
}

void displaySummary(const JobSummary& summary)
{
    dprintfx(Debug::Output,
             "%1$s: %2$d job steps in queue, %3$d waiting, %4$d pending, %5$d running, %6$d held, %7$d preempted.\n",
             visible(summary.name).c_str(), stepCountOf(summary), summary.waiting, summary.pending, summary.running,
             summary.held, summary.preempted);
}

} // namespace

Vector<int> attributesOfListing(const Options& options)
{
    if (options.major == QRY_LONG || options.Cmd_Debug)
        return {};
    Vector<int> attributes{QV_VarJobSteps, QV_VarStepState, QV_VarStepFlags, QV_VarStatusState};
    for (const Category* const category : options.categories)
        for (const QV_Specification attribute : category->attributes)
            attributes.insert(attribute);
    return attributes;
}

void DisplayJobInfo(const QueryObjects& jobs, const Options& options)
{
    const Steps steps = stepsToShow(jobs, options);
    switch (options.major) {
    case QRY_RAW:
        for (const QVQ_STEP& record : steps)
            Display_R_Format(record, options.categories);
        return;
    case QRY_LONG:
        displayLong(steps, options);
        break;
    default:
        displayColumns(steps, options);
    }
    displayTotals(steps, options.query_all_jobs());
}

void DisplayJobSummaryInfo(const QueryObjects& summaries, MinorDisplayOption minor)
{
    JobSummary total("Total");
    for (const JobSummary& summary : summaries.as<JobSummary>()) {
        if (minor != QRY_TOTAL)
            displaySummary(summary);
        for (const auto count : {&JobSummary::waiting, &JobSummary::pending, &JobSummary::running, &JobSummary::held,
                                 &JobSummary::preempted})
            total.*count += summary.*count;
    }
    if (stepCountOf(total) != 0)
        displaySummary(total);
    else
        printNothingToReport();
}

void printNothingToReport()
{
    dprintfx(Debug::Output, "%1$s: There is currently no job status to report.\n", MyName);
}

} // namespace qvrq
