// Cutting the words of -c into items.
#include "commands/qvrconfig/Options.h"

namespace qvrconfig {

namespace {

// Cuts the words of -c into items by joining them into one text, in which markItemEnds overwrites
// the character between two items with a line end, and splitting there. The words must not hold
// line ends of their own.
constexpr char Delimiter = '=';
constexpr char ItemEnd = '\n';
constexpr std::string_view OperatorStarts = "!=><";

// Reads backwards, since only a delimiter tells that the word before it is a keyword.
bool markItemEnds(string& text)
{
    // keyWanted holds from a delimiter back to the start of its keyword, keywordSeen once a
    // character of that keyword was read. In "A=1 2 B=3" the blank before B becomes a line end,
    // while the one before 2 stays in the value.
    bool keyWanted = false;
    bool keywordSeen = false;
    bool valuePending = false;
    for (int index = text.length() - 1; index >= 0; --index) {
        char& character = text[index];
        if (character == ' ') {
            if (std::exchange(keywordSeen, false)) {
                character = ItemEnd;
                keyWanted = false;
            }
        } else if (character != Delimiter) {
            keywordSeen |= keyWanted;
            valuePending = !keyWanted;
        } else if (index == 0) {
            return false;
        } else if (OperatorStarts.find(text[index - 1]) != OperatorStarts.npos) {
            // An operator such as >= belongs to a value, so it cannot stand where a keyword is
            // due. Both of its characters are skipped.
            if (keyWanted)
                return false;
            --index;
            valuePending = true;
        } else if (std::exchange(keyWanted, true)) {
            // One word between two delimiters is the later one's keyword: "A=B=3" is cut into "A"
            // and "B=3".
            if (!std::exchange(keywordSeen, false))
                return false;
            character = ItemEnd;
        }
    }
    // Still pending if the text begins with a word that has no delimiter, as in "x A=1".
    return !valuePending;
}

} // namespace

std::optional<Strings> strings_convert(const Strings& words)
{
    string text = join(words) + ' ';
    if (words.empty() || !markItemEnds(text))
        return std::nullopt;
    Strings items = split(text, {&ItemEnd, 1});
    // Gives back a delimiter that was overwritten: "A" becomes "A=", a keyword with an empty
    // value.
    for (string& item : items)
        if (!item.contains(Delimiter))
            item += Delimiter;
    return items;
}

} // namespace qvrconfig
