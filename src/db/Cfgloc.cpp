// Reading the cfgloc file.
#include "db/Cfgloc.h"

#include "util/Files.h"
#include "util/UserId.h"

namespace {

constexpr std::pair<const char*, string CfglocData::*> Fields[] = {
    {"type", &CfglocData::type}, {"dsn", &CfglocData::dsn}, {"user", &CfglocData::user}, {"pass", &CfglocData::pass}};

} // namespace

CfglocData get_cfglocData(const string& path)
{
    const EffectiveUser root(RootUid);
    CfglocData data;
    // The file is another product's, so lines of other forms are passed over.
    for (const string& line : linesOf(readFile(path).value_or(string())))
        if (const int equals = line.find('='); equals > 0)
            for (const auto& [keyword, field] : Fields)
                if (equalIgnoringCase(stripped(line.substr(0, equals)), keyword))
                    data.*field = stripped(line.substr(equals + 1));
    return data;
}

CfglocData cfglocDataFor(const string& dataSource)
{
    CfglocData data = get_cfglocData();
    data.dsn = dataSource;
    return data;
}
