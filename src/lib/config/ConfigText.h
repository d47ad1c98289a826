// The syntax of configuration files, lines of `keyword = value` and stanzas of those: reading and writing them.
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
// For text that becomes part of a configuration file: throws QvError naming the file and the line of its first NUL
// byte, where the text begins on that line.
void refuseNulByte(const string& text, const string& file, size_t firstLine = 1);

// In the syntax of the files, with line ends.
string entriesText(const ConfigEntries& entries, const char* indent = "");
string stanzaText(const Stanza& stanza);
// Whether the stanza, written so, reads back with the same name, kind, keywords and values.
bool readsBack(const Stanza& stanza);

// Whether the text holds a line end or a NUL byte, which would end its line early.
bool holdsLineEnd(std::string_view text);
// With its line ends and NUL bytes as \n, \r and \0, for a message of one line.
string oneLine(const string& text);
