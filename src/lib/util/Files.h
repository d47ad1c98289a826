// Whole files and paths. Failures leave errno.
#pragma once

#include "util/FileDesc.h"
#include "util/String.h"

#include <optional>
#include <sys/stat.h>

std::optional<string> readAllOf(FileDesc& file);
std::optional<string> readFile(const string& path);
// Creates or empties the file first.
bool writeFile(const string& path, std::string_view content, mode_t mode);
// Copies to the end of the source.
bool copyContent(FileDesc& source, FileDesc& target);

// Where somebody else may have put a link or a second name in place of a file: the last name is not followed, nor,
// with `Links::NoneInPath`, any folder on the way; and only a regular file with one name is taken. A refusal leaves
// ELOOP, EINVAL or EMLINK. Opening does not wait for the writer of a pipe.
enum class Links { NoneAtTheEnd, NoneInPath };
FileDesc openPlainFile(const string& path, int flags, mode_t mode = 0, Links links = Links::NoneAtTheEnd);
// The same for a name in an open folder, or AT_FDCWD.
FileDesc openPlainFileIn(int folder, const string& name, int flags, mode_t mode = 0);

// "." for a bare name.
string dirname_qv(const string& path);
string baseName(const string& path);
// Where a symbolic link leads; empty when it cannot be read.
string linkTarget(const string& link);
// A name beside `path` that nobody can foretell, for moving aside what another user put at `path` (see
// SharedFolder.h) or for a file of a moment. Empty when the system has no randomness to give.
string unforeseeableBeside(const string& path, const char* purpose = "aside");
bool isDirectory(const string& path);
// access(2) for the effective user: 0 or -1.
int qv_accessx(const string& path, int mode);
