// qvcheckpriv: tells the starter whether the user can open a step's standard input, output and error files.
#include "process/Version.h"
#include "util/FileDesc.h"
#include "util/Printer.h"
#include "util/Text.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr int ArgumentCount = 5;
constexpr int TooFewArguments = 2;
constexpr int Tries = 30;

struct Check {
    int flags;
    mode_t mode;
    int exitCode;
};

// Input, output and error. Nothing is truncated.
constexpr Check Checks[] = {{O_RDONLY, 0, -1}, {O_WRONLY | O_CREAT, 0666, -2}, {O_WRONLY | O_CREAT, 0666, -3}};

// What network file systems answer for a while.
bool mayPass(int error)
{
    return error == EINTR || error == EIO || error == ETIMEDOUT;
}

void priv_perror(const string& file, int error)
{
    dprintfx(Debug::Error, "%s: %s (%d)\n", file.c_str(), errorText(error), error);
}

bool open_file(const string& iwd, const string& file, const Check& check)
{
    const string path = file.starts_with("/") ? file : iwd + '/' + file;
    int error = 0;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        if (FileDesc(open(path.c_str(), check.flags, check.mode)))
            return true;
        if (!mayPass(error = errno))
            break;
        sleep(1);
    }
    priv_perror(path, error);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    Printer::printToStderr();
    // Four arguments are always names, whatever they begin with.
    for (int index = 1; argc != ArgumentCount && index < argc; ++index) {
        if (string(argv[index]).starts_with("-v")) {
            fputs(versionLine("qvcheckpriv").c_str(), stdout);
            return 0;
        }
    }
    if (argc < ArgumentCount) {
        dprintfx(Debug::Error, "Usage: qvcheckpriv directory input output error\n");
        return TooFewArguments;
    }

    char** file = argv + 2;
    for (const Check& check : Checks)
        if (!open_file(argv[1], *file++, check))
            return check.exitCode;
    return 0;
}
