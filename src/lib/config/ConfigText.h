// The syntax of configuration files: lines of `keyword = value`, and stanzas of those.
#pragma once

#include "util/QvError.h"
#include "util/Text.h"

#include <functional>

struct ConfigEntry {
    string keyword;
    string value;
    string place; // "file, line N", for messages

    // The error to throw when the entry cannot be used.
    QvError error(const string& reason) const;
};

using ConfigEntries = std::vector<ConfigEntry>;

// A line `name: kind` and the entries after it.
struct Stanza {
    string name;
    string kind;
    string place;
    ConfigEntries entries;
};

// The last entry of that keyword, in any case; null when there is none.
const ConfigEntry* findEntry(const ConfigEntries& entries, std::string_view keyword);

// A line that begins with "#" is a comment, and one that ends with "\" goes on in the next; a NUL byte is refused.
// These throw QvError, which names file and line.
ConfigEntries parseEntries(const string& text, const string& file);
std::vector<Stanza> parseStanzas(const string& text, const string& file);
ConfigEntries readEntries(const string& path);
std::vector<Stanza> readStanzas(const string& path);

// Calls back with each line that is neither blank nor a comment, stripped, and its place.
void forEachConfigLine(const string& text, const string& file,
                       const std::function<void(const string& line, const string& place)>& visit);
ConfigEntry parseEntry(const string& line, const string& place);
