// Cutting a command line into options and their words.
#include "util/QvGetOpt.h"

namespace {

// Cuts the arguments into runs of plain words and options with their lists. Each call of next()
// clears the list, then goes on with the letters left in the current word or begins another word;
// the mark after a letter in the option string decides what that letter takes.
constexpr std::string_view Marks = ":^!%";

bool isPlain(std::string_view word)
{
    return !word.starts_with('-');
}

} // namespace

template <class Test>
void QvGetOpt::takeWhile(Test belongs)
{
    while (_words < _end && belongs(*_words))
        _list.emplace_back(*_words++);
}

int QvGetOpt::next()
{
    _list.clear();
    if (!_letters.empty())
        return nextLetter();
    if (_words >= _end)
        return End;
    if (isPlain(*_words)) {
        takeWhile(isPlain);
        return BareWords;
    }
    _letters = *_words++ + 1;
    return nextLetter();
}

int QvGetOpt::nextLetter()
{
    const char* const word = _words[-1];
    const size_t place = _letters.empty() ? Marks.npos : _optionString.find(_letters.front());
    // A lone "-" has no letter and ends here too, as does a mark used as a letter. The rest of the
    // word is dropped.
    if (place == Marks.npos || Marks.find(_letters.front()) != Marks.npos) {
        _letters = {};
        _list = {word};
        return Unknown;
    }
    _letters.remove_prefix(1);

    const std::string_view mark = _optionString.substr(place + 1);
    const auto isCategory = [&](std::string_view text) { return text.starts_with(mark[1]); };
    const bool takesRest =
        mark.starts_with(':') || mark.starts_with('^') || (mark.starts_with('!') && isCategory(_letters));
    // With "vf:", the word -vfx gives v, then f with x as its value.
    if (takesRest && !_letters.empty())
        _list.emplace_back(std::exchange(_letters, {}));

    if (mark.starts_with('^'))
        takeWhile(isPlain);
    else if (mark.starts_with('!') && _letters.empty())
        takeWhile(isCategory);
    else if (mark.starts_with(':'))
        takeWhile([&](std::string_view text) { return _list.empty() && isPlain(text); });

    if (mark.starts_with(':') && _list.empty()) {
        _list = {word};
        return MissingValue;
    }
    return _optionString[place];
}
