// Reading the values of a job command file.
#include "job/JobValues.h"

namespace {

// Turns the text of one entry's value into numbers, enum values and request structures, or throws
// an error that names the keyword, what was expected and the text refused. Values with several
// parts mostly go through Fields, which hands its pieces out from left to right, so the order of
// the chained calls is the order in the file. Words end in readWord and sizes in readAmount. A
// word's index is cast to the target's enum, so each table of words must keep the order of that
// enum's values.
QvError notA(const ConfigEntry& entry, const string& expected, const string& text)
{
    return entry.error(formatted("%s must be %s, not \"%s\"", entry.keyword.c_str(), expected.c_str(), text.c_str()));
}

// The pieces of a value, read from the left. Those that are missing leave their targets alone.
class Fields {
public:
    // Checks the number of pieces before a target is written, so the chained calls need no count
    // of their own.
    Fields(const ConfigEntry& entry, std::string_view separators, size_t least, size_t most, const char* expected)
        : _entry(entry), _fields(split(entry.value, separators))
    {
        if (_fields.size() < least || _fields.size() > most)
            throw notA(entry, expected, entry.value);
    }

    Fields& text(string& target)
    {
        if (const string* const field = next())
            target = *field;
        return *this;
    }
    template <class Number>
    Fields& number(Number& target)
    {
        if (const string* const field = next())
            target = static_cast<Number>(readAmount(_entry, *field));
        return *this;
    }
    template <class Enum>
    Fields& word(Enum& target, StateNames words)
    {
        if (const string* const field = next())
            target = static_cast<Enum>(readWord(_entry, *field, words));
        return *this;
    }

private:
    // Gives null once the pieces are used up. The callers then skip their target, which is how
    // optional parts keep the defaults of their structure.
    const string* next() { return _next < _fields.size() ? &_fields[_next++].strip() : nullptr; }

    const ConfigEntry& _entry;
    Strings _fields;
    size_t _next = 0;
};

} // namespace

// Returns an index into `words`. Empty names are placeholders: they can't be matched and are not
// offered in the error, but still count. With "", "core", "cpu" the word CPU gives 2.
int readWord(const ConfigEntry& entry, const string& word, StateNames words)
{
    Strings choices;
    // Taken by reference, because the index is computed from the element's own address; a copy
    // would have another one.
    for (const char* const& choice : words) {
        if (!*choice)
            continue;
        if (equalIgnoringCase(choice, word))
            return static_cast<int>(&choice - words.data());
        choices.push_back(lowerCase(choice));
    }
    throw notA(entry, "one of " + join(choices, ", "), word);
}

long readSeconds(const ConfigEntry& entry, const string& text)
{
    const Strings parts = split(text, ":");
    long seconds = parts.empty() || parts.size() > 3 ? -1 : 0;
    for (const string& part : parts) {
        const int number = parseInt(part).value_or(-1);
        // Each further part moves the sum up by a factor of 60: 1:30:00 goes 1, 90, 5400. A bad
        // part makes it -1, and it stays so to the end. Parts are not capped at 59, so 1:75 is
        // 135.
        seconds = seconds < 0 || number < 0 ? -1 : seconds * 60 + number;
    }
    if (seconds < 0)
        throw notA(entry, "a time such as 1:30:00", text);
    return seconds;
}

long readAmount(const ConfigEntry& entry, const string& text)
{
    const long amount = parseBytes(text).value_or(-1);
    // Unreadable and negative text are refused alike, so a result can never be mistaken for
    // QvLimit::Unset, which is -1.
    if (amount < 0)
        throw notA(entry, "a number, or a size such as 64mb", text);
    return amount;
}

void readLimit(const ConfigEntry& entry, long (*read)(const ConfigEntry&, const string&), QvLimit& limit)
{
    string hard;
    string soft;
    Fields(entry, ",", 1, 2, "a hard limit, or a hard and a soft one").text(hard).text(soft);
    const auto valueOf = [&](const string& text) {
        return equalIgnoringCase(text, "unlimited") ? QvLimit::Unlimited : read(entry, text);
    };
    limit.hard = valueOf(hard);
    // A hard value alone serves as both. Otherwise the soft one is lowered to fit: "100,200" ends
    // as 100 and 100, while "unlimited,200" keeps 200 because Unlimited is the largest long.
    limit.soft = soft.empty() ? limit.hard : valueOf(soft);
    AdjustSoftLimit64(limit.hard, limit.soft);
}

string readUmask(const ConfigEntry& entry)
{
    char* end = nullptr;
    const unsigned long mask = strtoul(entry.value.c_str(), &end, 8);
    // Empty text needs its own test, since strtoul would return 0 for it with nothing left over.
    if (entry.value.empty() || *end || mask > 0777)
        throw notA(entry, "an octal mask such as 022", entry.value);
    // The letters show the bits that the mask holds, from the owner's read bit down. 022 has the
    // bits at positions 4 and 7 and becomes "----W--W-".
    string letters = "RWXRWXRWX";
    for (int position = 0; position < letters.length(); ++position)
        if (!(mask & 0400 >> position))
            letters[position] = '-';
    return letters;
}

ResourceReqList readResources(const ConfigEntry& entry)
{
    ResourceReqList requirements;
    for (const string& item : split(entry.value, ")")) {
        const Strings parts = split(item, "(");
        // The split takes the closing brackets away, so the end of the whole value is tested as
        // well; otherwise "a(2" would pass for "a(2)".
        if (parts.size() != 2 || !entry.value.ends_with(")"))
            throw notA(entry, "a list of name(amount)", entry.value);
        requirements.push_back({stripped(parts[0]), readAmount(entry, parts[1])});
    }
    return requirements;
}

AdapterReq readAdapterReq(const ConfigEntry& entry)
{
    // Here IP comes first, in readNetworkUsage US does. The two tables serve different enums and
    // can't be shared.
    static constexpr const char* Subsystems[] = {"IP", "US"};
    AdapterReq request;
    Fields(entry, ",", 2, 7, "an adapter, a protocol and their options")
        .text(request.name)
        .text(request.protocol)
        .word(request.subsystem, Subsystems)
        .word(request.sharing, AdapterReq::SharingWords)
        .word(request.commLevel, AdapterReq::LevelWords)
        .number(request.instances)
        .number(request.rcxtBlocks);
    return request;
}

QvNetworkUsage readNetworkUsage(const ConfigEntry& entry)
{
    static constexpr const char* Subsystems[] = {"US", "IP"};
    QvNetworkUsage usage;
    Fields(entry, ",", 9, 9, "nine values")
        .number(usage.networkId)
        .number(usage.instances)
        .text(usage.protocols)
        .word(usage.subsystem, Subsystems)
        .number(usage.windows)
        .number(usage.adapterMemory)
        .number(usage.immediateSendBuffers)
        .number(usage.collectiveGroups)
        .number(usage.endPoints);
    return usage;
}

void readRSet(const ConfigEntry& entry, RSetReq& request)
{
    // A value that is none of the three type names is taken as the name of a user-defined set. For
    // the three the name is cleared, so that none is left from an earlier value.
    request.type = RSetReq::RSET_USER_DEFINED;
    for (const RSetReq::Type type : {RSetReq::RSET_MCM_AFFINITY, RSetReq::RSET_CONS_CPUS, RSetReq::RSET_NONE})
        if (equalIgnoringCase(entry.value, enum_to_string(type)))
            request.type = type;
    request.name = request.type == RSetReq::RSET_USER_DEFINED ? entry.value : string();
}

void readAffinityOptions(const ConfigEntry& entry, RSetReq& request)
{
    for (const string& word : split(entry.value)) {
        const auto option = static_cast<RSetReq::AffinityOption_t>(readWord(entry, word, RSetReq::OptionNames));
        // The enum's order sorts the options into three groups, with MCM_MEM_NONE and MCM_SNI_NONE
        // as the last of the first two. A new option must go inside its group. The last word of a
        // group wins, and a group without a word keeps its value.
        if (option <= RSetReq::MCM_MEM_NONE)
            request.memoryOption = option;
        else if (option <= RSetReq::MCM_SNI_NONE)
            request.adapterOption = option;
        else
            request.taskOption = option;
    }
}

void readTaskAffinity(const ConfigEntry& entry, PCoreReq& request)
{
    static constexpr const char* Units[] = {"", "core", "cpu"};
    // Set before reading, so that a plain "core" means core(1) whatever the request held before.
    request.count = 1;
    Fields(entry, "()", 1, 2, "core(count) or cpu(count)").word(request.unit, Units).number(request.count);
}

std::vector<CpuUsage> readCpuUsages(const ConfigEntry& entry)
{
    std::vector<CpuUsage> usages;
    for (const string& list : split(entry.value))
        storeValue(entry, list, usages.emplace_back().cpus);
    return usages;
}

Ref<QvClusterAttribute> readCluster(const ConfigEntry& entry)
{
    const Ref<QvClusterAttribute> cluster = makeRef<QvClusterAttribute>();
    for (const string& word : split(entry.value)) {
        const int colon = word.find(':');
        // The first word is the cluster's name and is taken whole, even with a colon in it. Later
        // words are hosts, and a colon at their start would leave the host without a name.
        if (cluster->clusterName.empty()) {
            cluster->clusterName = word;
        } else if (colon == 0) {
            throw notA(entry, "a cluster and its hosts", entry.value);
        } else {
            // A host without a colon gets state 0; otherwise the state is the word's place in
            // StatusStateNames.
            const int state = colon < 0 ? 0 : readWord(entry, word.substr(colon + 1), StatusStateNames);
            cluster->machines.add(*QvMachine::locate(word.substr(0, colon))).state = Status::state_code(state);
        }
    }
    return cluster;
}

Shape5D readShape(const ConfigEntry& entry)
{
    static constexpr const char* Connectivities[] = {"torus", "mesh", "either"};
    Shape5D shape;
    // Both x and the blank separate, so no connectivity word may contain an x. The sizes are
    // required; connectivities that are left out keep their defaults.
    Fields fields(entry, "x ", Shape5D::Dimensions, Shape5D::Dimensions + Shape5D::MidplaneDimensions,
                  "five sizes such as 4x4x4x8x2");
    for (int& size : shape.nodeSizes)
        fields.number(size);
    for (tvx_connectivity_t& connectivity : shape.connectivity)
        fields.word(connectivity, Connectivities);
    return shape;
}
