// Token sets over a token cache in memory, which is linked in place of the library's; and renewal by real programs.
#include "afs/afsgate.h"
#include "tests/unit/support/TemporaryDirectory.h"
#include "util/UserId.h"

#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/wait.h>

namespace {

std::vector<afs_item_t> cache;

bool isService(const ktc_principal* service, const char* cell)
{
    return strcmp(service->cell, cell) == 0;
}

} // namespace

extern "C" {

int ktc_ListTokens(int index, int* next, ktc_principal* service)
{
    if (index >= std::ssize(cache))
        return 1;
    *service = cache[index].service;
    *next = index + 1;
    return 0;
}

// Like the real one, it fills in no more of the ticket than there is.
int ktc_GetToken(ktc_principal* service, ktc_token* token, int, ktc_principal* client)
{
    for (const afs_item_t& item : cache)
        if (isService(service, item.service.cell) && !isService(service, "unreadable")) {
            memcpy(token, &item.token, offsetof(ktc_token, ticket) + item.token.ticketLen);
            *client = item.client;
            return 0;
        }
    return 1;
}

int ktc_SetToken(ktc_principal* service, ktc_token* token, ktc_principal* client, afs_int32)
{
    if (isService(service, "refusing"))
        return 1;
    cache.push_back({*service, *token, *client});
    return 0;
}

int ktc_ForgetAllTokens()
{
    cache.clear();
    return 0;
}

} // extern "C"

namespace {

namespace fs = std::filesystem;

constexpr int Future = 2100000000;

void addToCache(const char* cell, int endTime = Future, int ticketLength = 12)
{
    afs_item_t& item = cache.emplace_back();
    strcpy(item.service.name, "afs");
    strcpy(item.service.cell, cell);
    strcpy(item.client.name, "alice");
    item.token.endTime = endTime;
    item.token.ticketLen = ticketLength;
    memset(item.token.ticket, 't', ticketLength);
}

class Gate : public testing::Test {
protected:
    void TearDown() override
    {
        afs_PurgeData(set);
        cache.clear();
    }
    std::string bytes() const { return {reinterpret_cast<char*>(set->item), set->head.count * sizeof(afs_item_t)}; }

    afs_data_t* set = nullptr;
};

TEST_F(Gate, EmptyCacheGivesAnEmptySet)
{
    set = afs_GetData();
    EXPECT_EQ(set->head.count, 0);
    EXPECT_EQ(set->head.size, 12408);
    EXPECT_FALSE(afs_SetData(set) || afs_DoGetNewToks(set, nullptr, nullptr, nullptr));
    EXPECT_FALSE(afs_InitData(nullptr) || afs_GetItems(nullptr) || afs_PurgeData(nullptr));
}

TEST_F(Gate, TokensLeaveTheCacheLockedAndReturnClear)
{
    addToCache("long", Future, 400);
    addToCache("unreadable");
    addToCache("refusing");
    addToCache("expired", 1000);
    addToCache("corrupt");
    set = afs_GetData();
    ASSERT_EQ(set->head.count, 4);
    EXPECT_NE(std::string(set->item[0].token.ticket, 12), "tttttttttttt");
    EXPECT_EQ(std::string(set->item[1].token.ticket + 12, 400), std::string(400, '\0'));
    set->item[3].token.ticketLen = 12001;

    const std::string before = bytes();
    afs_DestroyTkn();
    afs_rc_t* const results = afs_SetData(set);
    EXPECT_THAT(std::vector(results->rc_vector, results->rc_vector + results->count), testing::ElementsAre(1, 2, 3, 2));
    free(results->rc_vector);
    free(results);
    ASSERT_EQ(cache.size(), 1);
    EXPECT_EQ(cache[0].token.ticket, std::string(400, 't'));
    EXPECT_TRUE(bytes() == before);
}

TEST_F(Gate, AnUnknownUserFailsEveryItem)
{
    addToCache("first");
    addToCache("second");
    set = afs_GetData();
    char program[] = "true", user[] = "no such user";
    testing::internal::CaptureStderr();
    EXPECT_EQ(afs_DoGetNewToks(set, program, nullptr, user), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "User no such user does not exist\nUser no such user does not exist\n");
}

class Renewal : public Gate {
protected:
    void SetUp() override
    {
        if (geteuid() != RootUid)
            GTEST_SKIP() << "needs root";
        addToCache("first");
        addToCache("second");
        set = afs_GetData();
    }

    // The script is found through the PATH that is given for it.
    int renewBy(const string& python, string user = "nobody")
    {
        string program = "renew";
        directory.write("renew",
                        "#!/usr/bin/python3\nimport os, struct, sys\n"
                        "def read(): return bytearray(sys.stdin.buffer.read())\n"
                        "def write(b): sys.stdout.buffer.write(b); sys.stdout.flush()\n" +
                            python + '\n',
                        0755);
        string path = "PATH=" + directory.path();
        char* environment[] = {path.data(), nullptr};
        return afs_DoGetNewToks(set, program.data(), environment, user.data());
    }

    TemporaryDirectory directory;
};

TEST_F(Renewal, RunsAsExactlyTheUserAndLocksUnderTheNewKey)
{
    const FileDesc high(fcntl(STDERR_FILENO, F_DUPFD, 300));
    const Account user = *getpwnam_qv("nobody");
    ASSERT_EQ(renewBy(formatted(R"(b = read()
assert os.getresuid() == (%u,) * 3 and os.getresgid() == (%u,) * 3 and os.getgroups() == [os.getgid()]
assert sorted(os.listdir('/proc/self/fd')) == list('0123')
assert len(b) == 12408 and b[:3] == b'afs' and b[192:197] == b'alice' and b[408:420] == b't' * 12
b[388:392] = struct.pack('i', %d)
write(b[:5000]); write(b[5000:]))",
                                user.uid, user.gid, Future + 3600)),
              1);
    afs_item_t& item = set->item[1];
    EXPECT_EQ(item.token.endTime, Future + 3600);
    EXPECT_STREQ(item.client.name, "alice");
    afs_UnLockToken(&item.service, &item.token, &item.client);
    EXPECT_STREQ(item.token.ticket, "tttttttttttt");
}

TEST_F(Renewal, OneFailureFailsTheCallButNotTheOtherItems)
{
    EXPECT_EQ(renewBy("b = read(); b[192:197] = b'carol'\nif b'first' not in b: write(b)"), 0);
    EXPECT_STREQ(set->item[0].client.name, "alice");
    EXPECT_STREQ(set->item[1].client.name, "carol");
}

TEST_F(Renewal, MisbehavingProgramsChangeNothingAndLeaveNothing)
{
    const auto openDescriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const std::string before = bytes();
    const auto descriptors = openDescriptors();
    for (const char* script :
         {"os._exit(0)", "write(read()[:-1])", "os.execv('/usr/bin/yes', ['yes'])",
          "b = read(); b[404:408] = struct.pack('i', 12001); write(b)", "b = read(); b[320:384] = b'c' * 64; write(b)"})
        EXPECT_EQ(renewBy(script), 0) << script;
    EXPECT_EQ(renewBy("write(read())", "no such user"), 0);
    EXPECT_TRUE(bytes() == before);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
