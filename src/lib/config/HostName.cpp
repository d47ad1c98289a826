// Host names and ranges of them.
#include "config/HostName.h"

#include <algorithm>
#include <climits>
#include <netdb.h>
#include <unistd.h>

namespace {

constexpr int LongestRange = 1'000'000;

string findLocalHostName()
{
    char given[HOST_NAME_MAX + 1] = {};
    gethostname(given, HOST_NAME_MAX);
    string name = given;

    addrinfo wanted{};
    wanted.ai_flags = AI_CANONNAME;
    wanted.ai_family = AF_INET;
    wanted.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!name.contains('.') && getaddrinfo(given, nullptr, &wanted, &found) == 0) {
        if (equalIgnoringCase(trim_domain(found->ai_canonname), name))
            name = found->ai_canonname;
        freeaddrinfo(found);
    }
    return lowerCase(name);
}

} // namespace

const string& localHostName()
{
    static const auto* const name = new string(findLocalHostName());
    return *name;
}

string formFullHostname(const string& name)
{
    const int domain = localHostName().find('.');
    return lowerCase(name.empty() || name.contains('.') || domain < 0 ? name : name + localHostName().substr(domain));
}

std::optional<Strings> expandHostRange(const string& range)
{
    const int open = range.find('[');
    const auto brackets = std::ranges::count(range, '[') + std::ranges::count(range, ']');
    if (brackets != (open < 0 ? 0 : 2))
        return std::nullopt;
    if (open < 0)
        return Strings{formFullHostname(range)};
    const int dash = range.find('-', open);
    const int close = range.find(']', open);
    if (dash < 0 || close < dash)
        return std::nullopt;
    const int digits = dash - open - 1;
    const std::optional<int> first = parseInt(range.substr(open + 1, digits));
    const std::optional<int> last = parseInt(range.substr(dash + 1, close - dash - 1));
    if (!first || !last || *last < *first || *last - *first > LongestRange)
        return std::nullopt;

    Strings names;
    for (long number = *first; number <= *last; ++number)
        names.push_back(
            formFullHostname(range.substr(0, open) + formatted("%0*ld", digits, number) + range.substr(close + 1)));
    return names;
}
