// A directory that lasts as long as a test.
#pragma once

#include "util/Files.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

// Any user may write in it, unless it is made with another mode.
class TemporaryDirectory {
public:
    TemporaryDirectory() : TemporaryDirectory(0777) {}
    explicit TemporaryDirectory(mode_t mode)
    {
        if (!mkdtemp(_path.data()) || chmod(_path.c_str(), mode) != 0)
            abort();
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() { std::filesystem::remove_all(_path.c_str()); }

    const string& path() const { return _path; }
    string operator/(const string& name) const { return _path + '/' + name; }
    // Gives the file's path.
    string write(const string& name, const string& content, mode_t mode = 0644) const
    {
        writeFile(*this / name, content, mode);
        return *this / name;
    }
    std::string read(const string& name) const { return readFile(*this / name).value_or("(missing)").c_str(); }

private:
    string _path = "/tmp/corval-test.XXXXXX";
};
