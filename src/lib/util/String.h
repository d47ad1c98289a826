// The text class of every interface.
#pragma once

#include <compare>
#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <string_view>
#include <utility>

// A NUL-terminated text. Up to 23 characters live in the object itself, longer ones on the heap.
// A null pointer given as text is the empty text.
class string final {
public:
    static constexpr int InlineLength = 23;

    string() noexcept = default;
    string(const char* text) : string(viewOf(text)) {}
    string(std::string_view text) { append(text); }
    string(const char* text, size_t length) : string(std::string_view(text, length)) {}
    template <class Text>
    requires(std::is_class_v<Text> && !std::same_as<Text, string> && !std::same_as<Text, std::string_view> &&
             std::convertible_to<const Text&, std::string_view>) explicit string(const Text& text)
        : string(std::string_view(text))
    {}
    // The decimal digits of a number.
    template <std::integral Number>
    explicit string(Number number)
    {
        *this += number;
    }
    string(std::nullptr_t) = delete;

    string(const string& other) : string(other.view()) {}
    string(string&& other) noexcept { take(other); }
    string& operator=(const string& other);
    string& operator=(string&& other) noexcept;
    ~string()
    {
        if (onHeap())
            delete[] rep;
    }

    const char* c_str() const { return rep; }
    char* data() { return rep; }
    int length() const { return len; }
    // What it holds, as it would without growing.
    int capacity() const { return _capacity; }
    bool empty() const { return len == 0; }
    std::string_view view() const { return {rep, static_cast<size_t>(len)}; }
    operator std::string_view() const { return view(); }
    char operator[](int index) const { return rep[index]; }
    char& operator[](int index) { return rep[index]; }
    const char* begin() const { return rep; }
    const char* end() const { return rep + len; }

    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }
    bool contains(std::string_view part) const { return find(part) >= 0; }
    bool contains(char character) const { return find(character) >= 0; }
    // The index of the first (rfind: the last) occurrence, or -1.
    int find(std::string_view part, int from = 0) const { return static_cast<int>(view().find(part, from)); }
    int find(char character, int from = 0) const { return static_cast<int>(view().find(character, from)); }
    int rfind(char character) const { return static_cast<int>(view().rfind(character)); }
    // The part that lies inside the text; a negative length means "to the end".
    string substr(int start, int length = -1) const;

    string& operator+=(std::string_view text) { return append(text); }
    string& operator+=(const string& text) { return append(text); }
    string& operator+=(const char* text) { return append(viewOf(text)); }
    string& operator+=(char character) { return append({&character, 1}); }
    template <std::integral Number>
    string& operator+=(Number number)
    {
        if constexpr (std::is_signed_v<Number>)
            return appendDigits(static_cast<long long>(number));
        else
            return appendDigits(static_cast<unsigned long long>(number));
    }
    string& append(std::string_view text);
    string& append(int count, char character);
    string& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    string& vappendf(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

    // Shortens the text, or lengthens it with characters that the caller then fills in through data().
    void resize(int length);
    void clear() { resize(0); }
    // Removes leading and trailing white space.
    string& strip();
    string& toLower();
    string& toUpper();

    friend bool operator==(const string& left, const string& right) { return left.view() == right.view(); }
    friend bool operator==(const string& left, std::string_view right) { return left.view() == right; }
    friend bool operator==(const string& left, const char* right) { return left.view() == viewOf(right); }
    friend auto operator<=>(const string& left, const string& right) { return left.view() <=> right.view(); }
    friend auto operator<=>(const string& left, std::string_view right) { return left.view() <=> right; }
    friend auto operator<=>(const string& left, const char* right) { return left.view() <=> viewOf(right); }

private:
    static std::string_view viewOf(const char* text) { return text ? text : std::string_view(); }
    bool onHeap() const { return len > InlineLength; }
    void take(string& other) noexcept;
    string& appendDigits(long long number);
    string& appendDigits(unsigned long long number);

    char fixed_rep[InlineLength + 1] = {};
    char* rep = fixed_rep;
    int len = 0;
    int _capacity = InlineLength;
};

using String = string;

template <class Right>
requires requires(string text, const Right& right)
{
    text += right;
}
string operator+(string left, const Right& right)
{
    left += right;
    return left;
}

inline string operator+(const char* left, const string& right)
{
    return string(left) + right;
}

string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
string vformatted(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// strcmp that takes a null pointer for the empty text.
int strcmpx(const char* left, const char* right);
// A copy to be released with free(); null for null.
char* strdupx(const char* text);

template <>
struct std::hash<string> {
    size_t operator()(const ::string& text) const noexcept { return std::hash<std::string_view>()(text.view()); }
};
