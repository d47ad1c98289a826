// Storage and formatting of string.
#include "util/String.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Changes a text while keeping its length, capacity and place in memory in step. What is added
// goes through append(), which has resize() make room and then fills in the new characters; printf
// output is formatted elsewhere first. A text lies on the heap exactly when it is longer than
// InlineLength, so resize() also brings a shortened text back into the object.
constexpr int LongestNumber = 24;

// Throws before anything has changed. The sum is at most INT_MAX - 1, so that a capacity plus one
// for the NUL still fits an int.
int lengthAfterAdding(int length, size_t added)
{
    if (added >= static_cast<size_t>(INT_MAX - length))
        throw std::length_error("text too long");
    return length + static_cast<int>(added);
}

template <class Number>
string& appendDecimal(string& text, Number number)
{
    char digits[LongestNumber];
    // to_chars writes no NUL, so its end pointer bounds the digits. A 64-bit number takes 20
    // characters at most, sign included, so it cannot run out of room.
    return text.append({digits, std::to_chars(digits, digits + sizeof digits, number).ptr});
}

} // namespace

string& string::operator=(const string& other)
{
    if (this != &other) {
        resize(other.len);
        memcpy(rep, other.rep, len);
    }
    return *this;
}

string& string::operator=(string&& other) noexcept
{
    if (this != &other) {
        if (onHeap())
            delete[] rep;
        take(other);
    }
    return *this;
}

// Overwrites without releasing: an assignment must free its own heap storage first. The other text
// is left empty and usable.
void string::take(string& other) noexcept
{
    memcpy(fixed_rep, other.fixed_rep, sizeof fixed_rep);
    // Read before other.len is cleared, since onHeap() goes by the length. An inline text needs
    // this object's own buffer, not a pointer into the other.
    rep = other.onHeap() ? other.rep : fixed_rep;
    len = std::exchange(other.len, 0);
    _capacity = std::exchange(other._capacity, InlineLength);
    other.rep = other.fixed_rep;
    other.fixed_rep[0] = '\0';
}

void string::resize(int length)
{
    const bool grows = length > _capacity;
    if (grows || (onHeap() && length <= InlineLength)) {
        // A first long text gets exactly its size, since most are never appended to.
        const long doubled = onHeap() ? std::min(2L * _capacity, INT_MAX - 1L) : 0;
        // With 23 characters inline, growing to 24 allocates for 24; one more character then gives
        // max(25, 48) = 48.
        const int capacity = grows ? static_cast<int>(std::max<long>(length, doubled)) : InlineLength;
        char* const storage = grows ? new char[capacity + 1] : fixed_rep;
        memcpy(storage, rep, std::min(len, length));
        if (onHeap())
            delete[] rep;
        rep = storage;
        _capacity = capacity;
    }
    // Set last: until here onHeap() must tell where the old text lay, or the inline buffer would
    // be deleted.
    len = length;
    rep[len] = '\0';
}

string& string::append(std::string_view text)
{
    if (text.empty())
        return *this;
    // The text may be a part of this one, which resizing can move.
    const bool own = text.data() >= rep && text.data() < rep + len;
    // An offset outlives the move to new storage, where resize() has copied the old characters to
    // the same places.
    const ptrdiff_t offset = own ? text.data() - rep : 0;
    const int start = len;
    resize(lengthAfterAdding(len, text.size()));
    memcpy(rep + start, own ? rep + offset : text.data(), text.size());
    return *this;
}

string& string::append(int count, char character)
{
    if (count > 0) {
        resize(lengthAfterAdding(len, count));
        memset(rep + len - count, character, count);
    }
    return *this;
}

string& string::appendDigits(long long number)
{
    return appendDecimal(*this, number);
}

string& string::appendDigits(unsigned long long number)
{
    return appendDecimal(*this, number);
}

string& string::appendf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vappendf(format, arguments);
    va_end(arguments);
    return *this;
}

string& string::vappendf(const char* format, va_list arguments)
{
    char buffer[1024];
    va_list again;
    // The first vsnprintf uses up the arguments, and a long text needs a second pass.
    va_copy(again, arguments);
    const int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    // The length excludes the NUL: 1023 characters fit the buffer, 1024 do not. A negative length
    // is an error and adds nothing.
    if (length >= static_cast<int>(sizeof buffer)) {
        string whole;
        whole.resize(length);
        vsnprintf(whole.rep, length + 1UL, format, again);
        append(whole);
    } else if (length > 0) {
        append({buffer, static_cast<size_t>(length)});
    }
    va_end(again);
    return *this;
}

string string::substr(int start, int length) const
{
    // Clamping keeps view().substr from throwing on a start past the end. A negative start becomes
    // 0 without shortening the length: (-2, 3) gives the first three characters.
    return view().substr(std::clamp(start, 0, len), length < 0 ? len : length);
}

string& string::strip()
{
    constexpr std::string_view WhiteSpace = " \t\n\r\f\v";
    const size_t first = view().find_first_not_of(WhiteSpace);
    if (first == std::string_view::npos) {
        clear();
        return *this;
    }
    const size_t length = view().find_last_not_of(WhiteSpace) + 1 - first;
    // Moved to the front first, because resize() keeps only the front; the two ranges may overlap.
    memmove(rep, rep + first, length);
    resize(static_cast<int>(length));
    return *this;
}

string& string::toLower()
{
    // Taken as unsigned char, since tolower is undefined for negative values other than EOF.
    std::transform(rep, rep + len, rep, [](unsigned char character) { return tolower(character); });
    return *this;
}

string& string::toUpper()
{
    std::transform(rep, rep + len, rep, [](unsigned char character) { return toupper(character); });
    return *this;
}

string formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    string text = vformatted(format, arguments);
    va_end(arguments);
    return text;
}

string vformatted(const char* format, va_list arguments)
{
    string text;
    text.vappendf(format, arguments);
    return text;
}

int strcmpx(const char* left, const char* right)
{
    return strcmp(left ? left : "", right ? right : "");
}

char* strdupx(const char* text)
{
    return text ? strdup(text) : nullptr;
}
