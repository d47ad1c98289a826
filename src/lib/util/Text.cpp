// Small helpers for texts, numbers and times.
#include "util/Text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Turns untrusted or loosely written text into something that can be shown, cut up or counted, and
// numbers and times into text and back. The display helpers share one UTF-8 decoder,
// characterAt(), which shownWith() walks along the text. The parsers return nothing unless the
// whole text is a value in range. Parsing and printing of byte amounts share the unit table, in
// which each unit is 1024 times the one before.
constexpr const char* ByteUnits[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
constexpr double UnitStep = 1024;

template <class Number>
std::optional<Number> parseWhole(std::string_view text)
{
    // from_chars takes no plus sign, so one is dropped here. "+-5" keeps its plus and is thereby
    // refused, instead of being read as -5.
    if (text.starts_with('+') && !text.starts_with("+-"))
        text.remove_prefix(1);
    Number number = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    // Empty text, an overflow and anything left after the digits, even a blank, all give nothing.
    return error == std::errc() && end == text.end() ? std::optional(number) : std::nullopt;
}

struct Character {
    size_t length; // in bytes, 1 at least
    bool shown;
};

// Bytes of the form 10xxxxxx, which follow the lead byte of a UTF-8 character.
bool continues(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The character at the start of the text: a printable one of ASCII or UTF-8, a control character, or one byte that is
// no part of UTF-8 (a lone or overlong sequence, a surrogate, a number past the last character).
Character characterAt(std::string_view text)
{
    // Index 0 is read at once, so the text must not be empty.
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, lead >= 0x20 && lead != 0x7f};
    // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 and above only numbers past
    // U+10FFFF.
    const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                          : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                         : 0;
    if (length == 0 || text.size() < length)
        return {1, false};
    // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For e2
    // 82 ac the code goes from 0x2 to 0x82 to 0x20ac.
    char32_t code = lead & (0x7f >> length);
    for (size_t index = 1; index < length; ++index) {
        if (!continues(byte(index)))
            return {1, false};
        code = code << 6 | (byte(index) & 0x3f);
    }
    // The least number that needs each length, indexed by it; a smaller one is an overlong form.
    constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return {1, false};
    // U+0080 to U+009F are the controls of C1.
    return {length, code >= 0xa0};
}

// Copies shown characters in whole runs and lets `hidden` append a substitute for each of the
// others. shownFrom is where the run not yet copied begins.
template <class Hidden>
string shownWith(std::string_view text, Hidden hidden)
{
    string shown;
    size_t shownFrom = 0;
    for (size_t at = 0; at < text.size();) {
        const Character character = characterAt(text.substr(at));
        if (!character.shown) {
            shown.append(text.substr(shownFrom, at - shownFrom));
            hidden(shown, text.substr(at, character.length));
            shownFrom = at + character.length;
        }
        at += character.length;
    }
    return std::move(shown.append(text.substr(shownFrom)));
}

} // namespace

string visible(std::string_view text)
{
    return shownWith(text, [](string& shown, std::string_view bytes) {
        // Each byte of a hidden character gets its own escape: U+0085 becomes \xc2\x85.
        for (const char byte : bytes)
            shown.appendf("\\x%02x", static_cast<unsigned char>(byte));
    });
}

string visibleInColumn(std::string_view text)
{
    // One mark for each hidden character, however many bytes it has.
    return shownWith(text, [](string& shown, std::string_view) { shown += '?'; });
}

size_t shownLength(std::string_view text)
{
    return std::ranges::count_if(text, [](char byte) { return !continues(byte); });
}

std::string_view shownPrefix(std::string_view text, size_t characters)
{
    size_t end = 0;
    // The count falls only at bytes that begin a character, so the cut comes before the next
    // character and never inside one. A count of 0 gives an empty prefix.
    for (; end < text.size(); ++end)
        if (!continues(text[end]) && characters-- == 0)
            break;
    return text.substr(0, end);
}

Strings split(std::string_view text, std::string_view separators)
{
    Strings pieces;
    // Runs of separators count as one, so no piece is empty: ",a,,b" gives "a" and "b". After the
    // last piece start may be npos, which ends the search.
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
        // A last line without a newline ends at the text's size, where end + 1 would be too far.
        // "a\n\nb\n" gives "a", "" and "b", with no empty line after the final newline.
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
    // toLower() returns a reference, so without the move the text would be copied.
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
    // When the character is absent, rfind gives -1, which substr takes as "to the end": the whole
    // text stays. "a.b.c" cut at '.' gives "a.b".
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
    // An unset variable becomes the empty text, and so gives 0 like anything else that is no int.
    return parseInt(string(getenv(variable))).value_or(0);
}

std::optional<double> parseDouble(const string& text)
{
    char* end = nullptr;
    const double number = strtod(text.c_str(), &end);
    // For empty text strtod stops at the end too, hence the separate test. "inf", "nan" and
    // overflowing numbers are refused.
    return !text.empty() && end == text.end() && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

std::optional<long> parseBytes(const string& text)
{
    char* end = nullptr;
    long double bytes = strtold(text.c_str(), &end);
    if (end == text.c_str())
        return std::nullopt;
    const string given = stripped(end);
    // Each unit passed over multiplies by 1024: "1.5 kb" fails to match "b", becomes 1536 and
    // matches "kb". No unit means bytes, and an unknown one gives nothing.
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
    // When either call fails or the result does not fit, the length 0 gives an empty text and the
    // buffer is not read.
    return {text, localtime_r(&time, &fields) ? strftime(text, sizeof text, format, &fields) : 0};
}

string NLS_Time_r(time_t time)
{
    // Zero stands for no time and gives an empty text, not the start of 1970.
    return time == 0 ? string() : formatTime(time, "%a %b %e %H:%M:%S %Y");
}

string AbbreviatedByteFormat(double bytes)
{
    size_t unit = 0;
    // Stops at the last unit, so larger amounts stay a big number of "eb". 1536 gives "1.500 kb";
    // fabs scales negative amounts alike.
    for (; std::fabs(bytes) >= UnitStep && unit + 1 < std::size(ByteUnits); ++unit)
        bytes /= UnitStep;
    return formatted("%.3f %s", bytes, ByteUnits[unit]);
}

const char* errorText(int error)
{
    const char* const text = strerrordesc_np(error);
    return text ? text : "Unknown error";
}
