// Reading and writing the manager records.
#include "process/ManagerRecord.h"

#include "config/Settings.h"
#include "util/Files.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Keeps one small file per role, whose whole content is a machine name, and uses it to order the
// candidates.
string pathOf(ManagerRole role)
{
    static constexpr const char* Names[] = {"/Corval_CM", "/Corval_RESD", "/Corval_RegMgr"};
    return settings().logDirectory + Names[static_cast<int>(role)];
}

} // namespace

string readManagerRecord(ManagerRole role)
{
    return stripped(readFile(pathOf(role)).value_or(""));
}

void writeManagerRecord(ManagerRole role, const string& machine)
{
    // The rename replaces the record in one step, so a reader finds the old name or the new one,
    // never half of it.
    const string draft = pathOf(role) + ".new";
    if (writeFile(draft, machine + '\n', 0644))
        rename(draft.c_str(), pathOf(role).c_str());
}

void removeManagerRecord(ManagerRole role)
{
    unlink(pathOf(role).c_str());
}

Strings likelyManagers(ManagerRole role, const Strings& candidates)
{
    Strings ordered = candidates;
    // The others keep their order: A, B, C with C recorded becomes C, A, B.
    if (const auto recorded = std::ranges::find(ordered, readManagerRecord(role)); recorded != ordered.end())
        std::rotate(ordered.begin(), recorded, recorded + 1);
    return ordered;
}
