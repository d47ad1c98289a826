// Token sets, and their renewal by a program of the user's.
#include "afs/afsgate.h"

#include "util/FileDesc.h"
#include "util/UserId.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <span>
#include <sys/wait.h>
#include <unistd.h>

// No header declares it.
extern "C" int setpag();

namespace {

constexpr int SetVersion = 1;
constexpr int FirstFreeDescriptor = 3;

// What goes to the renewal program and comes back. The order is not an item's.
struct Exchange {
    ktc_principal service;
    ktc_principal client;
    ktc_token token;
};

static_assert(sizeof(afs_item_t) == 12408 && sizeof(Exchange) == sizeof(afs_item_t));

// Holds SIGPIPE off for this thread, and drops the one that a write in its scope raised.
class BrokenPipeGuard {
public:
    BrokenPipeGuard()
    {
        sigset_t pending;
        sigpending(&pending);
        _wasPending = sigismember(&pending, SIGPIPE);
        sigemptyset(&_signal);
        sigaddset(&_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &_signal, &_previousMask);
    }
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    ~BrokenPipeGuard()
    {
        const timespec noWait{};
        if (!_wasPending)
            sigtimedwait(&_signal, nullptr, &noWait);
        pthread_sigmask(SIG_SETMASK, &_previousMask, nullptr);
    }

private:
    sigset_t _signal;
    sigset_t _previousMask;
    bool _wasPending;
};

bool isWellFormed(const ktc_principal& principal)
{
    const auto ends = [](const auto& text) { return memchr(text, 0, sizeof text) != nullptr; };
    return ends(principal.name) && ends(principal.instance) && ends(principal.cell);
}

// Everything is looked up beforehand, since the caller may have threads and its child must make system calls only.
class RenewalProgram {
public:
    RenewalProgram(char* program, char** additions, const Account& user);

    bool renew(afs_item_t& item);

private:
    [[noreturn]] void execute(int input, int output);
    [[noreturn]] static void fail(const char* format, unsigned id);

    char* _program;
    uid_t _uid;
    gid_t _gid;
    std::vector<gid_t> _groups;
    std::vector<char*> _environment;
};

RenewalProgram::RenewalProgram(char* program, char** additions, const Account& user)
    : _program(program), _uid(user.uid), _gid(user.gid), _groups(user.groups())
{
    for (char** entries : {environ, additions})
        for (; entries && *entries; ++entries) {
            const string name = string(*entries, strcspn(*entries, "=")) + '=';
            std::erase_if(_environment, [&](std::string_view entry) { return entry.starts_with(name.view()); });
            if (strchr(*entries, '='))
                _environment.push_back(*entries);
        }
    _environment.push_back(nullptr);
}

void RenewalProgram::fail(const char* format, unsigned id)
{
    char message[80];
    FileDesc(STDERR_FILENO).writeAll(message, snprintf(message, sizeof message, format, id));
    _exit(1);
}

void RenewalProgram::execute(int input, int output)
{
    // Either end may itself be a standard descriptor, in a caller that has closed those.
    input = fcntl(input, F_DUPFD, FirstFreeDescriptor);
    output = fcntl(output, F_DUPFD, FirstFreeDescriptor);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0)
        _exit(1);
    if (setreuid(RootUid, RootUid) != 0)
        fail("Error: setreuid failed for root user.\n", RootUid);
    if (setgroups(_groups.size(), _groups.data()) != 0)
        fail("Error: initgroups failed for user ID = %d\n", _uid);
    if (setregid(_gid, _gid) != 0)
        fail("Error: setregid failed for group ID = %d\n", _gid);
    if (setreuid(_uid, _uid) != 0)
        fail("Error: setreuid failed for user ID = %d\n", _uid);
    closefrom(FirstFreeDescriptor);
    environ = _environment.data();
    execlp(_program, _program, nullptr);
    _exit(1);
}

bool RenewalProgram::renew(afs_item_t& item)
{
    FileDesc programInput, toProgram, fromProgram, programOutput;
    if (!FileDesc::pipe(programInput, toProgram) || !FileDesc::pipe(fromProgram, programOutput))
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        execute(programInput.fd(), programOutput.fd());
    programInput.close();
    programOutput.close();

    Exchange exchange{item.service, item.client, item.token};
    afs_UnLockToken(&exchange.service, &exchange.token, &exchange.client);
    const BrokenPipeGuard noSignal;
    const bool sent = toProgram.writeAll(&exchange, sizeof exchange);
    toProgram.close();
    const bool renewed = sent && fromProgram.readAll(&exchange, sizeof exchange) && afs_TicketFits(&exchange.token) &&
                         isWellFormed(exchange.service) && isWellFormed(exchange.client);
    if (renewed) {
        afs_LockToken(&exchange.service, &exchange.token, &exchange.client);
        item = {exchange.service, exchange.token, exchange.client};
    }
    explicit_bzero(&exchange, sizeof exchange);

    // A program that keeps writing ends only when its pipe is closed.
    fromProgram.close();
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return renewed;
}

template <class T>
T* allocate(size_t count = 1)
{
    return static_cast<T*>(calloc(count, sizeof(T)));
}

} // namespace

afs_data_t* afs_InitData(afs_data_t* set)
{
    if (set)
        *set = {{SetVersion, 0, sizeof(afs_item_t)}, nullptr};
    return set;
}

afs_data_t* afs_GetData()
{
    afs_data_t* const set = afs_InitData(allocate<afs_data_t>());
    afs_GetItems(set);
    return set;
}

afs_item_t* afs_GetItems(afs_data_t* set)
{
    if (!set)
        return nullptr;
    for (int index = 0;;) {
        // All of an item goes to the renewal program, so no byte may be left over from elsewhere.
        afs_item_t item;
        memset(&item, 0, sizeof item);
        if (!afs_ListTokens(&index, &item.service))
            return set->item;
        if (!afs_GetToken(&item.service, &item.token, &item.client))
            continue;
        void* const grown = reallocarray(set->item, set->head.count + 1, sizeof item);
        if (!grown)
            return nullptr;
        set->item = static_cast<afs_item_t*>(grown);
        memcpy(&set->item[set->head.count++], &item, sizeof item);
    }
}

int afs_ListTokens(int* index, ktc_principal* service)
{
    return ktc_ListTokens(*index, index, service) == 0;
}

afs_rc_t* afs_SetData(afs_data_t* set)
{
    if (!set || set->head.count < 1)
        return nullptr;
    afs_rc_t* const results = allocate<afs_rc_t>();
    if (!results || !(results->rc_vector = allocate<int>(set->head.count))) {
        free(results);
        return nullptr;
    }
    for (afs_item_t& item : std::span(set->item, set->head.count))
        results->rc_vector[results->count++] = afs_SetToken(&item.service, &item.token, &item.client);
    return results;
}

int afs_DoGetNewToks(afs_data_t* set, char* program, char** environment, char* user)
{
    if (!set || set->head.count < 1)
        return 0;
    const std::optional<Account> account = getpwnam_qv(user);
    if (!account) {
        // Every item fails on its own, as a child that cannot become the user does.
        for (int item = 0; item < set->head.count; ++item)
            fprintf(stderr, "User %s does not exist\n", user);
        return 0;
    }
    RenewalProgram renewal(program, environment, *account);
    bool allRenewed = true;
    for (afs_item_t& item : std::span(set->item, set->head.count))
        allRenewed &= renewal.renew(item);
    return allRenewed;
}

int afs_DoSetPag()
{
    return setpag() == 0;
}

int afs_DestroyTkn()
{
    return ktc_ForgetAllTokens();
}

afs_item_t* afs_PurgeItems(afs_data_t* set)
{
    if (set)
        free(std::exchange(set->item, nullptr));
    return nullptr;
}

afs_data_t* afs_PurgeData(afs_data_t* set)
{
    afs_PurgeItems(set);
    free(set);
    return nullptr;
}
