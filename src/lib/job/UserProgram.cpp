// Running a program as a user, with that user's login defaults.
#include "job/UserProgram.h"

#include "thread/Process.h"
#include "thread/Signals.h"

#include <cerrno>
#include <unistd.h>

namespace {

bool isWhollyUser(uid_t uid)
{
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    return getresuid(&real, &effective, &saved) == 0 && real == uid && effective == uid && saved == uid;
}

void supplyDefault(Strings& environment, const char* prefix, const string& value)
{
    bool present = false;
    for (string& variable : environment) {
        present |= variable.starts_with(prefix);
        if (variable == prefix)
            variable += value;
    }
    if (!present)
        environment.push_back(prefix + value);
}

} // namespace

std::optional<string> workingDirectoryOf(const Strings& environment)
{
    constexpr std::string_view Prefix = "PWD=";
    std::optional<string> directory;
    for (const string& variable : environment)
        if (variable.starts_with(Prefix))
            directory = variable.substr(Prefix.size());
    return directory;
}

void qvsetpenv(const string& user, const Account* entry, Strings environment, const Strings& arguments)
{
    const std::optional<Account> account = entry ? *entry : getpwnam_qv(user);
    if (!account || arguments.empty()) {
        errno = EINVAL;
        return;
    }
    if (!isWhollyUser(account->uid) && !becomeUser(account->uid, account->gid, account->groups()))
        return;

    std::erase(environment, UserEnvironmentMarker);
    supplyDefault(environment, "USER=", account->name);
    supplyDefault(environment, "HOME=", account->home);
    supplyDefault(environment, "SHELL=", account->shell);
    if (const std::optional<string> directory = workingDirectoryOf(environment))
        if (chdir(directory->c_str()) != 0)
            return;

    Signals::restoreDefaults();
    execve(arguments.front().c_str(), ArgumentVector(arguments).get(), ArgumentVector(environment).get());
}
