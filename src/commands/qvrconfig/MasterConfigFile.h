// Making the master configuration file name the database, in a way that can be taken back.
#pragma once

#include "util/QvError.h"
#include "util/Text.h"

#include <optional>
#include <sys/stat.h>

namespace qvrconfig {

bool isCommentOrBlank(const string& line);
// Message 2512-409, from the command unless another part of it is named.
QvError cannotCreate(const string& path, const char* who = nullptr);

// A write replaces the file whole or not at all, and keeps its owner and mode.
class MasterConfigFile {
public:
    // Throws QvError for a file that exists and cannot be read.
    explicit MasterConfigFile(string path);

    bool exists() const { return _original.has_value(); }
    // What the file said when it was read; empty for a keyword that it lacks.
    string get_config_value(std::string_view keyword) const;
    // CorvalDB, unless that is "none".
    string dataSource() const;

    // Makes the file if there is none; else comments out its configuration file and any other database.
    // Throws QvError.
    void nameDatabase(const string& dsn);
    // A file that was made stays.
    void rollBack();

private:
    string rewrittenFor(const string& dsn) const;
    bool replace(const string& content) const;

    const string _path;
    std::optional<string> _original;
    struct stat _status {};
    bool _changed = false;
};

} // namespace qvrconfig
