// The option parser.
#include "util/QvGetOpt.h"
#include "thread/Process.h"

#include <gtest/gtest.h>

namespace {

// Writes what the parser makes of a command line as one text, each option followed by its words in
// brackets, to compare with a table.
string parsed(const char* line)
{
    const Strings words = split(string("command ") + line);
    const ArgumentVector arguments(words);
    QvGetOpt parser(words.size(), arguments.get(), "?lWt:h^f!%");
    Strings options;
    for (int option = 0; (option = parser.next()) != QvGetOpt::End;) {
        const char failure = option == QvGetOpt::Unknown ? 'U' : 'M';
        options.push_back(formatted("%c(%s)", option > 0 ? option : failure, join(parser.list()).c_str()));
    }
    return join(options);
}

TEST(QvGetOpt, CutsOptionsAndTheirWords)
{
    // @ stands for words that belong to no option. t takes one word, h those up to the next
    // option, f those that begin with %; U and M mark unknown options and missing words.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a b -lW c -?", "@(a b) l() W() @(c) ?()"},
        {"-h a b -h -lhc d", "h(a b) h() l() h(c d)"},
        {"-t a b -tc d", "t(a) @(b) t(c) @(d)"},
        {"-t -l -t", "M(-t) l() M(-t)"},
        {"-f %a %b c -f%d -fW", "f(%a %b) @(c) f(%d) f() W()"},
        {"-xl - -^ -%", "U(-xl) U(-) U(-^) U(-%)"},
    };
    for (const auto& [line, options] : cases)
        EXPECT_STREQ(parsed(line).c_str(), options) << line;
}

} // namespace
