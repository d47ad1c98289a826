// The types of keyword values, and how their texts are read.
#pragma once

#include "config/ConfigText.h"

// A number of bytes, written with or without a unit.
struct ByteCount {
    long bytes = 0;

    bool operator==(const ByteCount&) const = default;
};

// "low, high", each a number with or without a unit.
struct Range {
    long low = 0;
    long high = 0;

    bool operator==(const Range&) const = default;
};

// Host names and ranges of them, spelt as the machine table spells them.
struct HostList : Strings {};

// "name(count)". The word "all" reads as AllThereIs; a bare name as 1.
struct NamedCount {
    static constexpr long AllThereIs = -1;

    string name;
    long count = 0;

    bool operator==(const NamedCount&) const = default;
    template <class Stream>
    bool route(Stream& stream)
    {
        return stream.routeAll(name, count);
    }
};

// Each answers what it expected, or null when it has stored the value.
const char* parseValue(const string& text, string& value);
const char* parseValue(const string& text, bool& value);
const char* parseValue(const string& text, int& value);
const char* parseValue(const string& text, long& value);
const char* parseValue(const string& text, double& value);
const char* parseValue(const string& text, ByteCount& value);
const char* parseValue(const string& text, Range& value);
const char* parseValue(const string& text, Strings& value);
const char* parseValue(const string& text, HostList& value);
const char* parseValue(const string& text, std::vector<int>& value);
const char* parseValue(const string& text, std::vector<NamedCount>& value);

// Throws QvError, with the entry's place, when the text is not of the value's type.
template <class Value>
void storeValue(const ConfigEntry& entry, const string& text, Value& value)
{
    if (const char* const expected = parseValue(text, value))
        throw entry.error(formatted("%s must be %s, not \"%s\"", entry.keyword.c_str(), expected, text.c_str()));
}

// Stores each entry through a keyword table: a callable that shows every keyword and its member to a visitor.
template <class Table>
void storeEntries(const ConfigEntries& entries, Table forEachKeyword)
{
    for (const ConfigEntry& entry : entries) {
        bool known = false;
        forEachKeyword([&](std::string_view keyword, auto& member) {
            if (!known && (known = equalIgnoringCase(keyword, entry.keyword)))
                storeValue(entry, entry.value, member);
        });
        if (!known)
            throw entry.error("unknown keyword " + entry.keyword);
    }
}
