// Clamped numbers and the words for states.
#include "commands/qvrstatus/Formats.h"

#include "commands/cmdutil/Columns.h"

#include <algorithm>
#include <cfloat>
#include <charconv>

namespace qvrstatus {

// Turns numbers and state names into the text of the listings. countText() clamps a count before
// writing it, so that it needs at most six places. State words come in two steps: a daemon's state
// becomes a full word, and ShortenState() then maps that word to a form for narrow columns.
// LabelledLines gathers the lines of one record, and print() writes them out in one go.
int p_imax(int value, int cap)
{
    return std::clamp(value, 0, cap);
}

double p_dmax(double value, double cap)
{
    return std::clamp(value, 0.0, cap);
}

string countText(int count)
{
    return string(p_imax(count, LargestCount));
}

string withDecimals(double value, int decimals)
{
    // The largest double has 309 digits before the point, so 616 places hold it with a sign, a
    // point and the few decimals the listings ask for.
    char text[2 * DBL_MAX_10_EXP];
    const char* const end = std::to_chars(text, std::end(text), value, std::chars_format::fixed, decimals).ptr;
    // to_chars writes no terminating zero, so its end pointer gives the length.
    return std::string_view(text, end);
}

string startdStateText(const string& state, int running)
{
    if (!equalIgnoringCase(state, "Drain"))
        return state;
    return running != 0 ? "Draining" : "Drained";
}

const char* scheddStateText(ScheddState state)
{
    switch (state) {
    case scheddRunning:
        return "Avail";
    case scheddDrained:
        return "Drained";
    case scheddDraining:
        return "Draining";
    case scheddFlushed:
        return "Flushed";
    case scheddFlushing:
        return "Flushing";
    case scheddDown:
        return "Down";
    default:
        return "Unknown";
    }
}

const char* ShortenState(const string& state)
{
    static constexpr std::pair<std::string_view, const char*> ShortForms[] = {
        {"Avail", "Avail"},     {"Running", "Run"},        {"Busy", "Busy"},     {"Suspend", "Suspnd"},
        {"Killed", "Kill"},     {"Checkpointing", "Ckpt"}, {"Idle", "Idle"},     {"Down", "Down"},
        {"None", "None"},       {"Flush", "Flush"},        {"Drained", "Drned"}, {"Draining", "Drning"},
        {"Reserved", "Resrvd"},
    };
    for (const auto& [word, shortForm] : ShortForms)
        if (equalIgnoringCase(state, word))
            return shortForm;
    return "(??\?)";
}

void LabelledLines::print()
{
    printText(SeparatorLine);
    printText(_text);
    // Without this, the next record printed with the same object would repeat this one.
    _text.clear();
}

void addStepCounts(LabelledLines& lines, const QvMachine::ScheddCounts& steps, std::string_view removePendingLabel)
{
    lines.add("ScheddRunning       = ", steps.running);
    lines.add("Pending             = ", steps.pending);
    lines.add("Starting            = ", steps.starting);
    lines.add("Idle                = ", steps.idle);
    lines.add("Unexpanded          = ", steps.unexpanded);
    lines.add("Held                = ", steps.held);
    lines.add("Removed             = ", steps.removed);
    lines.add(removePendingLabel, steps.removePending);
    lines.add("Completed           = ", steps.completed);
    lines.add("TotalJobs           = ", steps.total);
}

} // namespace qvrstatus
