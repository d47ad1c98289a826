// Reading keyword values.
#include "config/Values.h"

#include "config/HostName.h"

namespace {

constexpr std::string_view ListSeparators = " \t,";

// An empty optional leaves the value as it was and hands back the caller's wording of what was
// expected.
template <class Value, class Parsed>
const char* take(const std::optional<Parsed>& parsed, Value& value, const char* expected)
{
    if (!parsed)
        return expected;
    value = *parsed;
    return nullptr;
}

} // namespace

const char* parseValue(const string& text, string& value)
{
    value = text;
    return nullptr;
}

const char* parseValue(const string& text, bool& value)
{
    const string word = lowerCase(text);
    // A word that is none of the four also stores false, so the return line has to tell the two
    // apart: "maybe" overwrites the value and is still refused.
    value = word == "true" || word == "yes";
    return value || word == "false" || word == "no" ? nullptr : "true or false";
}

const char* parseValue(const string& text, int& value)
{
    return take(parseInt(text), value, "a whole number");
}

const char* parseValue(const string& text, long& value)
{
    return take(parseLong(text), value, "a whole number");
}

const char* parseValue(const string& text, double& value)
{
    return take(parseDouble(text), value, "a number");
}

const char* parseValue(const string& text, ByteCount& value)
{
    return take(parseBytes(text), value.bytes, "a size such as 64kb");
}

const char* parseValue(const string& text, Range& value)
{
    const char* const expected = "two sizes such as 1mb, 5mb";
    const Strings ends = split(text, ",");
    // The low end is stored before the high one is read, so a text whose second part fails leaves
    // the new low beside the old high.
    if (ends.size() != 2 || take(parseBytes(ends[0]), value.low, expected))
        return expected;
    return take(parseBytes(ends[1]), value.high, expected);
}

const char* parseValue(const string& text, Strings& value)
{
    value = split(text, ListSeparators);
    return nullptr;
}

const char* parseValue(const string& text, HostList& value)
{
    // The old list goes first and names are appended word by word, so a bad third word returns
    // with the names of the first two stored.
    value.clear();
    for (const string& word : split(text, ListSeparators)) {
        const std::optional<Strings> names = expandHostRange(word);
        if (!names)
            return "host names or ranges such as n[01-16]";
        value.insert(value.end(), names->begin(), names->end());
    }
    return nullptr;
}

const char* parseValue(const string& text, std::vector<int>& value)
{
    value.clear();
    // The reference to the new zero element selects the int overload, which fills it in place. A
    // word that fails leaves that zero at the end.
    for (const string& word : split(text, ListSeparators))
        if (parseValue(word, value.emplace_back()))
            return "whole numbers";
    return nullptr;
}

const char* parseValue(const string& text, std::vector<NamedCount>& value)
{
    value.clear();
    for (const string& word : split(text, ListSeparators)) {
        const int open = word.find('(');
        const string name = word.substr(0, open);
        // The 2 drops both parentheses: in "big(12)" open is 3 and the length 7, so two characters
        // from position 4 give "12".
        const string count = open < 0 ? "1" : word.substr(open + 1, word.length() - open - 2);
        const std::optional<long> number = equalIgnoringCase(count, "all") ? NamedCount::AllThereIs : parseLong(count);
        // A leading minus is refused since a written -1 would otherwise read as AllThereIs.
        if (name.empty() || name.contains(')') || (open >= 0 && !word.ends_with(")")) || !number ||
            count.starts_with("-"))
            return "a list of name(count)";
        value.push_back({name, *number});
    }
    return nullptr;
}
