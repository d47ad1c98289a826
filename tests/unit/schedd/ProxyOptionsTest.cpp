// The user proxy's command line, and the word that its first stage hands to the second.
#include "schedd/ProxyOptions.h"

#include <gtest/gtest.h>

namespace schedd {
namespace {

TEST(ProxyOptionsTest, GivesTheTaskWordOrTheUsage)
{
    // Stands for a refused command line. It differs from an empty task word, which is a valid
    // result, as for -v followed by -q.
    constexpr const char* Usage = "usage";
    const string longName = string().append(1024, 'x');
    // The order of the options counts: -w then -rw is accepted, -d then -rw is not. The -p word is
    // rebuilt from its parts, so double blanks shrink to one and a closing -d is dropped while -rw
    // stays. A path with a blank breaks into too many parts, and a name of 1024 characters is too
    // long.
    const std::pair<Strings, const char*> cases[] = {
        {{}, Usage},
        {{"-i", "-f"}, Usage},
        {{"-i", "-q"}, Usage},
        {{"-i", "-"}, Usage},
        {{"-q", "-v"}, Usage},
        {{"-v", "-q"}, ""},
        {{"-i", "word", "-d"}, "-d"},
        {{"-w", "-r"}, Usage},
        {{"-r", "-w"}, Usage},
        {{"-r", "-d"}, Usage},
        {{"-d", "-rw"}, Usage},
        {{"-w", "-rw"}, "-rw"},
        {{"-rx"}, Usage},
        {{"-rwx"}, "-r"},
        {{"-i", "-p /d 7 host 2 a.out 203"}, "-p /d 7 host 2 a.out 203"},
        {{"-i", "-p  /d 7 host 2 a.out 203 -rw"}, "-p /d 7 host 2 a.out 203 -rw"},
        {{"-i", "-p /d 7 host 2 a.out 203 -d"}, "-p /d 7 host 2 a.out 203"},
        {{"-r", "-p /d 7 host 2 a.out 203 -w"}, Usage},
        {{"-p /d 7 host 2 a.out 203"}, Usage},
        {{"-i", "-p /d 7 host 2 a.out"}, Usage},
        {{"-i", "-p /my dir 7 host 2 a.out 203"}, Usage},
        {{"-i", "-p /d 7 host 2 " + longName + " 203"}, Usage},
    };
    for (const auto& [arguments, expected] : cases) {
        const std::optional<ProxyOptions> options = ProxyOptions::parse(arguments);
        EXPECT_STREQ(options ? options->taskWord().c_str() : Usage, expected) << join(arguments, "|").c_str();
    }
}

} // namespace
} // namespace schedd
