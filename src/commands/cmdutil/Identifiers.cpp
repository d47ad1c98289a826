// Reading host names and job identifiers.
#include "commands/cmdutil/Identifiers.h"

#include "config/HostName.h"
#include "util/Debug.h"

#include <algorithm>
#include <cctype>

namespace {

// Turns words of the command line into host names and PROC_ID values, and the latter into strings
// for filters. GetProcs2 cuts each word at its "@" and passes it to ConvertToProcId, which takes
// numbers off the right end and treats what is left as the host. CreateSteplistJoblist2 then parts
// whole jobs from single steps.
constexpr int LongestHostName = 255;
// Marks digits that parseInt rejects. Digits alone carry no sign, so no number read here can be
// -1.
constexpr int TooLarge = -1;

// Takes the last of the parts between dots off the text, if it is all digits.
std::optional<int> takeLastNumber(string& text)
{
    // Without a dot, npos becomes -1, so the last part starts at 0 and is the whole text.
    const int dot = text.rfind('.');
    const string last = text.substr(dot + 1);
    if (dot == 0 || last.empty() || !std::ranges::all_of(last, isdigit))
        return std::nullopt;
    text.resize(std::max(dot, 0));
    return parseInt(last).value_or(TooLarge);
}

} // namespace

Strings GetHosts2(const Strings& words)
{
    Strings hosts;
    for (const string& word : words)
        hosts.push_back(formFullHostname(word));
    return hosts;
}

std::optional<PROC_ID> ConvertToProcId(const string& word)
{
    string host = word;
    const std::optional<int> last = takeLastNumber(host);
    // An oversized last number has to stop here: taken as a step, its -1 would equal WholeJob and
    // select the whole job.
    if (!last || last == TooLarge)
        return std::nullopt;
    // "node1.12.3" yields 3, then 12, and leaves "node1". "node1.12" yields 12, then nothing, so
    // 12 is the job and there is no step.
    const std::optional<int> beforeLast = takeLastNumber(host);
    const PROC_ID identifier{beforeLast.value_or(*last), beforeLast ? *last : PROC_ID::WholeJob,
                             host.empty() ? localHostName() : formFullHostname(host)};
    // Besides job 0 this refuses an oversized job number before a step, which arrives as -1.
    if (identifier.cluster <= 0 || host.starts_with(".") || host.ends_with("."))
        return std::nullopt;
    return identifier;
}

std::optional<std::vector<PROC_ID>> GetProcs2(const Strings& words)
{
    std::vector<PROC_ID> identifiers;
    for (const string& given : words) {
        const string word = given.substr(0, given.find('@'));
        const std::optional<PROC_ID> identifier = ConvertToProcId(word);
        if (!identifier) {
            dprintfx(Debug::Error,
                     "%1$s: 2512-232 The format of character string specified \"%2$s\" is not valid for a Corvalle job "
                     "or job step.\n",
                     dprintf_command(), word.c_str());
            return std::nullopt;
        }
        identifiers.push_back(*identifier);
    }
    return identifiers;
}

JobsAndSteps CreateSteplistJoblist2(const std::vector<PROC_ID>& identifiers)
{
    JobsAndSteps lists;
    for (const auto& [job, step, host] : identifiers) {
        if (host.length() > LongestHostName)
            continue;
        if (step == PROC_ID::WholeJob)
            lists.jobs.push_back(host + '.' + job);
        else
            lists.steps.push_back(host + '.' + job + '.' + step);
    }
    return lists;
}
