// Whole files and paths. Failures leave errno.
#pragma once

#include "util/FileDesc.h"
#include "util/String.h"

#include <optional>

std::optional<string> readAllOf(FileDesc& file);
std::optional<string> readFile(const string& path);
// Creates or empties the file first.
bool writeFile(const string& path, std::string_view content, mode_t mode);
// Copies to the end of the source.
bool copyContent(FileDesc& source, FileDesc& target);

// "." for a bare name.
string dirname_qv(const string& path);
string baseName(const string& path);
// A name beside `path` that nobody can foretell, for moving aside what another user put at `path`. Empty when the
// system has no randomness to give.
string unforeseeableBeside(const string& path);
bool isDirectory(const string& path);
// access(2) for the effective user: 0 or -1.
int qv_accessx(const string& path, int mode);
