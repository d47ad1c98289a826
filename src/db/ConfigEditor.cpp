// Showing and changing keywords and stanzas.
#include "db/ConfigEditor.h"

#include "config/HostName.h"
#include "util/Debug.h"

#include <span>

// The reason may quote what was given, which could hold line ends.
BadConfigItem::BadConfigItem(const string& reason)
    : QvError(formatted("%s: %s.\n", dprintf_command(), oneLine(reason).c_str()))
{}

namespace {

// kind[=name[:machine]]
struct StanzaItem {
    explicit StanzaItem(const string& item);

    bool isWholeKind() const { return id.name.empty(); }
    StanzaId target() const { return member.empty() ? id : StanzaId::machine(member); }

    StanzaId id;
    string member;
};

// A stanza to be changed holds no line end in what names it, before any of that is cut apart.
StanzaItem changing(const string& item)
{
    const int equals = item.find('=');
    requireOneLine({item.substr(0, equals), equals < 0 ? string() : item.substr(equals + 1)});
    return StanzaItem(item);
}

StanzaItem::StanzaItem(const string& item)
{
    const int equals = item.find('=');
    const string kind = lowerCase(stripped(item.substr(0, equals)));
    const string rest = equals < 0 ? string() : item.substr(equals + 1);
    const int colon = rest.find(':');
    const string name = stripped(rest.substr(0, colon));
    id = name.empty() ? StanzaId{kind, {}} : StanzaId::of(kind, name);
    if (colon >= 0)
        member = formFullHostname(stripped(rest.substr(colon + 1)));
    if (split(name).size() > 1 || split(member, " \t\n[]").size() > 1 || (colon >= 0 && member.empty()))
        throw BadConfigItem("\"" + item + "\" does not name a stanza");
    if (!member.empty() && kind != StanzaId::GroupKind)
        throw BadConfigItem("Only a machine group has substanzas");
}

class Editor {
public:
    explicit Editor(StoredConfig& config) : _config(config) {}

    void changeHosts(const Strings& hosts, const Strings& items);
    void changeStanza(const Strings& items);
    void addStanza(const Strings& items);
    void removeStanza(const string& text);
    void addStanzasOf(const string& path);

private:
    void change(const StanzaId& id, std::span<const string> items);
    void requireNew(const StanzaId& id) const;

    StoredConfig& _config;
};

void requireExisting(const StoredConfig& config, const StanzaItem& item)
{
    const auto stanza = config.stanzas.find(item.id);
    if (stanza == config.stanzas.end())
        throw BadConfigItem("There is no stanza " + item.id.describe());
    if (!item.member.empty() && !contains(membersOf(stanza->second), item.member))
        throw BadConfigItem("Machine " + item.member + " is not in the machine group " + item.id.name);
}

// The default machine has no settings of the administration.
const MachineSettings* requireMachine(const Administration& administration, const StanzaId& id)
{
    if (id == StanzaId::defaultMachine())
        return nullptr;
    const auto machine = administration.machines.find(id.name);
    if (machine == administration.machines.end())
        throw BadConfigItem("There is no machine " + id.name + " in the configuration");
    return &machine->second;
}

// Every item is checked as it was given first, so that a line end is refused for what it is wherever it stands.
void Editor::change(const StanzaId& id, std::span<const string> items)
{
    for (const string& item : items) {
        const int equals = item.find('=');
        requireOneLine(id, item.substr(0, equals), equals < 0 ? string() : item.substr(equals + 1));
    }
    StoredConfig::Values& values = _config.stanzas[id];
    for (const string& item : items) {
        const ConfigEntry entry = parseEntry(item, "\"" + stripped(item) + '"');
        if (!entry.value.empty())
            _config.set(id, entry);
        else if (!values.erase(StoredConfig::storedKeyword(entry.keyword)) && !Settings::isKeyword(entry.keyword) &&
                 !MachineSettings::isKeyword(entry.keyword))
            throw entry.error("there is no " + entry.keyword + " to remove");
    }
}

void Editor::changeHosts(const Strings& hosts, const Strings& items)
{
    const Administration administration = Administration::parse(_config.administration());
    for (const string& host : hosts) {
        requireOneLine({StanzaId::MachineKind, host});
        requireMachine(administration, StanzaId::machine(host));
        change(StanzaId::machine(host), items);
    }
}

void Editor::changeStanza(const Strings& items)
{
    const StanzaItem item = changing(items.front());
    requireExisting(_config, item);
    if (items.size() == 1)
        throw BadConfigItem("No keyword is given to change in " + item.id.describe());
    change(item.target(), std::span(items).subspan(1));
}

void Editor::requireNew(const StanzaId& id) const
{
    if (id.name.empty())
        throw BadConfigItem("A stanza needs a name, as in " + id.kind + "=name");
    if (_config.stanzas.contains(id))
        throw BadConfigItem("The stanza " + id.describe() + " exists already");
}

void Editor::addStanza(const Strings& items)
{
    const StanzaItem item = changing(items.front());
    if (item.member.empty()) {
        requireNew(item.id);
    } else {
        requireExisting(_config, StanzaItem(item.id.describe()));
        string& list = _config.stanzas[item.id][StoredConfig::MachineList];
        list = stripped(list + ' ' + item.member);
    }
    change(item.target(), std::span(items).subspan(1));
}

void Editor::removeStanza(const string& text)
{
    const StanzaItem item = changing(text);
    requireExisting(_config, item);
    if (item.id == StanzaId::defaultMachine())
        throw BadConfigItem("The default machine holds the cluster's settings, and cannot be removed");
    if (!item.member.empty()) {
        HostList members = membersOf(_config.stanzas[item.id]);
        std::erase(members, item.member);
        _config.stanzas[item.id][StoredConfig::MachineList] = join(members);
    }
    _config.stanzas.erase(item.target());
}

void Editor::addStanzasOf(const string& path)
{
    for (const Stanza& stanza : readStanzas(path)) {
        requireNew(StoredConfig::idOf(stanza));
        _config.add(stanza);
    }
}

const string* valueIn(const StoredConfig& config, const StanzaId& id, const string& keyword)
{
    const auto stanza = config.stanzas.find(id);
    if (stanza == config.stanzas.end())
        return nullptr;
    const auto value = stanza->second.find(keyword);
    return value == stanza->second.end() ? nullptr : &value->second;
}

string shownValue(const StoredConfig& config, const StanzaId& machine, const string& group, const string& keyword)
{
    if (const string* const own = valueIn(config, machine, keyword))
        return *own;
    for (const StanzaId& source : {StanzaId{StanzaId::GroupKind, group}, StanzaId::defaultMachine()})
        if (const string* const inherited = valueIn(config, source, keyword))
            return "#" + source.name + '#' + *inherited;
    return "NULL";
}

Strings displayKeywords(const StoredConfig& config, const Strings& hosts, const Strings& keywords)
{
    for (const string& keyword : keywords)
        if (!Settings::isKeyword(keyword) && !MachineSettings::isKeyword(keyword))
            throw BadConfigItem(keyword + " is not a keyword of a machine");
    const Administration administration = Administration::parse(config.administration());
    Strings lines;
    for (const string& host : hosts) {
        const StanzaId id = StanzaId::machine(host);
        const MachineSettings* const machine = requireMachine(administration, id);
        for (const string& keyword : keywords)
            lines.push_back(
                id.name + ':' + keyword + '=' +
                shownValue(config, id, machine ? machine->group : "", StoredConfig::storedKeyword(keyword)));
    }
    return lines;
}

string shownStanza(const StanzaId& id, const StoredConfig::Values& values)
{
    Stanza stanza{id.name, id.kind, {}, {}};
    for (const auto& [keyword, value] : values)
        stanza.entries.push_back({keyword, value, {}});
    return stanzaText(stanza);
}

string shownStanzas(const StoredConfig& config, const StanzaItem& item)
{
    if (item.isWholeKind()) {
        string text;
        for (const auto& [id, values] : config.stanzas)
            if (id.kind == item.id.kind)
                text += shownStanza(id, values);
        if (text.empty())
            throw BadConfigItem("There is no stanza of the kind " + item.id.kind);
        return text;
    }
    requireExisting(config, item);
    const auto stanza = config.stanzas.find(item.target());
    return shownStanza(item.target(), stanza == config.stanzas.end() ? StoredConfig::Values() : stanza->second);
}

} // namespace

Strings display(const StoredConfig& config, const ConfigRequest& request)
{
    if (request.op == R_CONFIG_D)
        return displayKeywords(config, request.hosts, request.items);
    string text;
    for (const string& item : request.items)
        text += shownStanzas(config, StanzaItem(item));
    return linesOf(text);
}

StoredConfig edited(StoredConfig config, const ConfigRequest& request, const MasterFile& masterFile)
{
    if (request.items.empty())
        throw BadConfigItem("Nothing is given");
    Editor editor(config);
    switch (request.op) {
    case R_CONFIG_I:
        config.stanzas = {{StanzaId::defaultMachine(), {}}};
        for (const string& path : request.items)
            config.addFile(masterFile, path);
        break;
    case R_CONFIG_C:
        editor.changeHosts(request.hosts, request.items);
        break;
    case R_CONFIG_STANZA_C:
        editor.changeStanza(request.items);
        break;
    case R_CONFIG_STANZA_A:
        editor.addStanza(request.items);
        break;
    case R_CONFIG_STANZA_R:
        for (const string& item : request.items)
            editor.removeStanza(item);
        break;
    case R_CONFIG_STANZA_F:
        editor.addStanzasOf(request.items.front());
        break;
    case R_CONFIG_D:
    case R_CONFIG_STANZA_D:
        break;
    }
    config.check(masterFile);
    return config;
}
