// Naming, routing and applying limits.
#include "job/Limits.h"

#include "stream/QvStream.h"
#include "util/Debug.h"
#include "util/Text.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace {

// Names the limits, carries them over a stream and applies them to the calling process. This table
// also decides which resource numbers exist: the constructor of StepLimits walks it to number the
// slots, and exists() looks a number up in it. A resource added to the enum therefore needs a line
// here too.
constexpr std::pair<LimitResource, const char*> Labels[] = {
    {LIMIT_CPU, "CPU"},
    {LIMIT_FILE, "FSIZE"},
    {LIMIT_DATA, "DATA"},
    {LIMIT_STACK, "STACK"},
    {LIMIT_CORE, "CORE"},
    {LIMIT_RSS, "RSS"},
    {LIMIT_NPROC, "NPROC"},
    {LIMIT_NOFILE, "NOFILE"},
    {LIMIT_MEMLOCK, "MEMLOCK"},
    {LIMIT_AS, "AS"},
    {LIMIT_LOCKS, "LOCKS"},
    {LIMIT_TASK_CPU, "TASK_CPU"},
    {LIMIT_WALL_CLOCK, "WALL_CLOCK"},
    {LIMIT_CKPT_TIME, "CKPT_TIME"},
};

const char* labelOf(int resource)
{
    for (const auto& [known, label] : Labels)
        if (known == resource)
            return label;
    return nullptr;
}

// A negative value, such as Unset, keeps what the process has at present.
rlim_t systemValue(long value, rlim_t present)
{
    if (value < 0)
        return present;
    return value == QvLimit::Unlimited ? RLIM_INFINITY : static_cast<rlim_t>(value);
}

} // namespace

const char* QvLimit::label() const
{
    const char* const label = labelOf(resource);
    return label ? label : "UNKNOWN";
}

bool QvLimit::route(QvStream& stream)
{
    return stream.routeAll(resource, soft, hard);
}

bool ProcessLimit::set(const char* stepId, const char* program, string& reason) const
{
    if (!isSet())
        return true;
    // Works only for resources below ProcessLimitCount, whose numbers are the system's own.
    const auto number = static_cast<__rlimit_resource>(resource);
    rlimit limit{};
    // setrlimit replaces both values at once, so the present ones are read first to fill in
    // whatever is unset.
    getrlimit(number, &limit);
    limit.rlim_max = systemValue(hard, limit.rlim_max);
    // An unset soft value follows a given hard one, else it stays. The minimum is needed because
    // the system refuses a soft value above the hard one.
    limit.rlim_cur = std::min(systemValue(soft, hard == Unset ? limit.rlim_cur : limit.rlim_max), limit.rlim_max);
    dprintfx(Debug::Steps, "%s Setting the %s limit to %ld (soft) and %ld (hard).\n", stepId, label(), soft, hard);
    if (setrlimit(number, &limit) == 0)
        return true;
    reason.appendf("%s: Cannot set the %s limit to %ld (soft) and %ld (hard). errno=%d [%s]\n", program, label(), soft,
                   hard, errno, errorText(errno));
    return false;
}

void AdjustSoftLimit64(long hard, long& soft)
{
    // Without the test for Unset, a hard value of -1 would pull every given soft value down to -1.
    if (hard != QvLimit::Unset && (soft == QvLimit::Unset || soft > hard))
        soft = hard;
}

StepLimits::StepLimits()
{
    for (const auto& [resource, label] : Labels)
        (*this)[resource].resource = resource;
}

bool StepLimits::exists(int resource)
{
    return labelOf(resource) != nullptr;
}

bool StepLimits::route(QvStream& stream)
{
    std::vector<QvLimit> given;
    if (stream.encoding()) {
        std::ranges::copy_if(_limits, std::back_inserter(given), &QvLimit::isSet);
        return stream.route(given);
    }
    // Decoding fills a separate list, so a failed read leaves the present limits alone. After a
    // good one all are reset, because unset limits are not sent.
    if (!stream.route(given))
        return false;
    *this = StepLimits();
    // Unknown numbers must be dropped before indexing: 12 would map to 12 - 17 + 11 = 6, the slot
    // of LIMIT_NPROC.
    for (const QvLimit& limit : given)
        if (exists(limit.resource))
            (*this)[limit.resource] = limit;
    return true;
}
