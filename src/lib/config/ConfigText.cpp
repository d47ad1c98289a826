// Reading configuration files into entries and stanzas, and writing them back.
#include "config/ConfigText.h"

#include "util/Debug.h"
#include "util/Files.h"

#include <algorithm>
#include <cerrno>

namespace {

QvError errorAt(const string& place, const string& reason)
{
    return QvError(formatted("%s: %s: %s.\n", dprintf_command(), place.c_str(), reason.c_str()));
}

string contentOf(const string& path)
{
    std::optional<string> content = readFile(path);
    if (!content)
        throw errorAt(path, errorText(errno));
    return std::move(*content);
}

// What ends a line, and how a message shows it.
constexpr std::string_view LineBreaking("\n\r\0", 3);
constexpr std::string_view Escapes = "nr0";

bool isLabel(const string& line)
{
    const int colon = line.find(':');
    return colon >= 0 && (!line.contains('=') || colon < line.find('='));
}

} // namespace

// A NUL byte would end the line early wherever it is handed on as a C text.
void refuseNulByte(const string& text, const string& file, size_t firstLine)
{
    const int nul = text.find('\0');
    if (nul >= 0)
        throw errorAt(file + ", line " + (std::count(text.begin(), text.begin() + nul, '\n') + firstLine),
                      "a NUL byte is not allowed");
}

QvError ConfigEntry::error(const string& reason) const
{
    return errorAt(place, reason);
}

const ConfigEntry* findEntry(const ConfigEntries& entries, std::string_view keyword)
{
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (equalIgnoringCase(entry->keyword, keyword))
            return &*entry;
    return nullptr;
}

void forEachConfigLine(const string& text, const string& file,
                       const std::function<void(const string& line, const string& place)>& visit)
{
    Strings lines = linesOf(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        const size_t number = index + 1;
        string line = std::move(lines[index].strip());
        if (line.empty() || line[0] == '#')
            continue;
        while (line.ends_with("\\"))
            line = stripped(line.substr(0, line.length() - 1)) + ' ' +
                   (++index < lines.size() ? stripped(lines[index]) : string());
        visit(line, file + ", line " + number);
    }
}

ConfigEntry parseEntry(const string& line, const string& place)
{
    const int equals = line.find('=');
    const Strings keyword = split(line.substr(0, equals));
    if (equals < 0 || keyword.size() != 1)
        throw errorAt(place, "expected \"keyword = value\"");
    return {keyword.front(), stripped(line.substr(equals + 1)), place};
}

ConfigEntries parseEntries(const string& text, const string& file)
{
    refuseNulByte(text, file);
    ConfigEntries entries;
    forEachConfigLine(text, file,
                      [&](const string& line, const string& place) { entries.push_back(parseEntry(line, place)); });
    return entries;
}

std::vector<Stanza> parseStanzas(const string& text, const string& file)
{
    refuseNulByte(text, file);
    std::vector<Stanza> stanzas;
    forEachConfigLine(text, file, [&](const string& line, const string& place) {
        if (isLabel(line)) {
            const int colon = line.find(':');
            stanzas.push_back(
                {stripped(line.substr(0, colon)), lowerCase(stripped(line.substr(colon + 1))), place, {}});
        } else if (stanzas.empty()) {
            throw errorAt(place, "expected \"name: kind\"");
        } else {
            stanzas.back().entries.push_back(parseEntry(line, place));
        }
    });
    return stanzas;
}

ConfigEntries readEntries(const string& path)
{
    return parseEntries(contentOf(path), path);
}

std::vector<Stanza> readStanzas(const string& path)
{
    return parseStanzas(contentOf(path), path);
}

string entriesText(const ConfigEntries& entries, const char* indent)
{
    string text;
    for (const ConfigEntry& entry : entries)
        text += indent + entry.keyword + " = " + entry.value + '\n';
    return text;
}

string stanzaText(const Stanza& stanza)
{
    return stanza.name + ": " + stanza.kind + '\n' + entriesText(stanza.entries, "    ");
}

bool readsBack(const Stanza& stanza)
{
    const auto same = [](const ConfigEntry& one, const ConfigEntry& other) {
        return one.keyword == other.keyword && one.value == other.value;
    };
    try {
        const std::vector<Stanza> read = parseStanzas(stanzaText(stanza), {});
        return read.size() == 1 && read[0].name == stanza.name && read[0].kind == stanza.kind &&
               std::ranges::equal(read[0].entries, stanza.entries, same);
    } catch (const QvError&) {
        return false;
    }
}

bool holdsLineEnd(std::string_view text)
{
    return text.find_first_of(LineBreaking) != std::string_view::npos;
}

string oneLine(const string& text)
{
    string shown;
    for (const char character : text)
        if (const size_t escaped = LineBreaking.find(character); escaped != std::string_view::npos)
            shown += string("\\") + Escapes[escaped];
        else
            shown += character;
    return shown;
}
