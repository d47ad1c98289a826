// Small helpers for texts, numbers and times.
#include "util/Text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* ByteUnits[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
constexpr double UnitStep = 1024;

template <class Number>
std::optional<Number> parseWhole(std::string_view text)
{
    if (text.starts_with('+') && !text.starts_with("+-"))
        text.remove_prefix(1);
    Number number = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    return error == std::errc() && end == text.end() ? std::optional(number) : std::nullopt;
}

} // namespace

Strings split(std::string_view text, std::string_view separators)
{
    Strings pieces;
    for (size_t start = 0; (start = text.find_first_not_of(separators, start)) != text.npos;) {
        const size_t end = text.find_first_of(separators, start);
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

Strings linesOf(std::string_view text)
{
    Strings lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

bool equalIgnoringCase(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && strncasecmp(left.data(), right.data(), left.size()) == 0;
}

string lowerCase(string text)
{
    return std::move(text.toLower());
}

string upperCase(string text)
{
    return std::move(text.toUpper());
}

string stripped(string text)
{
    return std::move(text.strip());
}

string strtrunc(const string& text, char at)
{
    return text.substr(0, text.rfind(at));
}

string trim_domain(const string& host)
{
    return host.substr(0, host.find('.'));
}

std::optional<long> parseLong(std::string_view text)
{
    return parseWhole<long>(text);
}

std::optional<int> parseInt(std::string_view text)
{
    return parseWhole<int>(text);
}

int environmentNumber(const char* variable)
{
    return parseInt(string(getenv(variable))).value_or(0);
}

std::optional<double> parseDouble(const string& text)
{
    char* end = nullptr;
    const double number = strtod(text.c_str(), &end);
    return !text.empty() && end == text.end() && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

std::optional<long> parseBytes(const string& text)
{
    char* end = nullptr;
    long double bytes = strtold(text.c_str(), &end);
    if (end == text.c_str())
        return std::nullopt;
    const string given = stripped(end);
    for (const char* unit : ByteUnits) {
        if (given.empty() || equalIgnoringCase(given, unit))
            return std::fabs(bytes) <= LONG_MAX ? std::optional(static_cast<long>(bytes)) : std::nullopt;
        bytes *= UnitStep;
    }
    return std::nullopt;
}

string formatTime(time_t time, const char* format)
{
    tm fields{};
    char text[128];
    return {text, localtime_r(&time, &fields) ? strftime(text, sizeof text, format, &fields) : 0};
}

string NLS_Time_r(time_t time)
{
    return time == 0 ? string() : formatTime(time, "%a %b %e %H:%M:%S %Y");
}

string AbbreviatedByteFormat(double bytes)
{
    size_t unit = 0;
    for (; std::fabs(bytes) >= UnitStep && unit + 1 < std::size(ByteUnits); ++unit)
        bytes /= UnitStep;
    return formatted("%.3f %s", bytes, ByteUnits[unit]);
}

const char* errorText(int error)
{
    const char* const text = strerrordesc_np(error);
    return text ? text : "Unknown error";
}
