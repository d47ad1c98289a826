// Small helpers for texts, numbers and times.
#pragma once

#include "util/String.h"

#include <ctime>
#include <optional>
#include <vector>

using Strings = std::vector<string>;

// The non-empty pieces between any of the separators.
Strings split(std::string_view text, std::string_view separators = " \t\n");
// The lines without their ends, empty ones too.
Strings linesOf(std::string_view text);

template <class Texts>
string join(const Texts& texts, std::string_view separator = " ")
{
    string joined;
    bool first = true;
    for (const auto& text : texts) {
        if (!std::exchange(first, false))
            joined += separator;
        joined += text;
    }
    return joined;
}

template <class Items, class Item>
bool contains(const Items& items, const Item& wanted)
{
    for (const auto& item : items)
        if (item == wanted)
            return true;
    return false;
}

bool equalIgnoringCase(std::string_view left, std::string_view right);
string lowerCase(string text);
string upperCase(string text);
string stripped(string text);
// The text up to the last occurrence of the character, if there is one.
string strtrunc(const string& text, char at);
// A host name without its domain.
string trim_domain(const string& host);

// Nothing unless the whole text is a decimal number that fits.
std::optional<long> parseLong(std::string_view text);
std::optional<int> parseInt(std::string_view text);
std::optional<double> parseDouble(const string& text);
// 0 when the variable is not set to a number.
int environmentNumber(const char* variable);
// A number with an optional unit, "b", "kb" and so on to "eb", in bytes.
std::optional<long> parseBytes(const string& text);

// The local time in a strftime format.
string formatTime(time_t time, const char* format);
// The full form of listings; empty for 0.
string NLS_Time_r(time_t time);
// "1.500 gb" for a number of bytes.
string AbbreviatedByteFormat(double bytes);
// A text that a user chose, as a terminal or a log may show it: each control character (C0, DEL and C1, of UTF-8 or a
// byte alone) and each byte that is no part of UTF-8 written as "\x" and two hex digits a byte; letters as they are.
string visible(std::string_view text);
// The same for a column of a listing: each such character or byte one "?", so that its width is what it shows.
string visibleInColumn(std::string_view text);
// The characters that a visible text shows, a letter of UTF-8 counting once.
size_t shownLength(std::string_view text);
// The start of a visible text that shows that many characters at most.
std::string_view shownPrefix(std::string_view text, size_t characters);

// strerror that is safe on any thread.
const char* errorText(int error);
