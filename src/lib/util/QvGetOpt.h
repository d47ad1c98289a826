// The option parser of the commands whose options take lists of words.
#pragma once

#include "util/Text.h"

// In the option string, a letter may be followed by
//   ":"   it takes one word;
//   "^"   it takes the words up to the next that begins with "-", maybe none;
//   "!%"  it takes the words that begin with "%", maybe none.
// Letters may be run together, and the first word may be joined to its letter. The arguments are not changed, so a
// second parser can make another pass. Give both the same option string, lest a joined word be read as letters.
class QvGetOpt {
public:
    static constexpr int End = -1;
    static constexpr int Unknown = -2;      // value() is the word
    static constexpr int MissingValue = -3; // value() is the word
    static constexpr int BareWords = '@';   // a run of words that belong to no option

    QvGetOpt(int argc, const char* const* argv, std::string_view optionString)
        : _words(argv + 1), _end(argv + argc), _optionString(optionString)
    {}

    // The next option's letter, or one of the above.
    int next();
    // The words of that option.
    const Strings& list() const { return _list; }
    string value() const { return _list.empty() ? string() : _list.front(); }

private:
    int nextLetter();
    template <class Test>
    void takeWhile(Test belongs);

    const char* const* _words;
    const char* const* const _end;
    const std::string_view _optionString;
    std::string_view _letters; // what is left of the current word
    Strings _list;
};
