// The two objects in a C program with the real AFS library, which keeps tokens of services other than "afs" in memory.
#include "afs/afsgate.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#define CHECK(condition)                                                                                               \
    if (!(condition))                                                                                                  \
    return fprintf(stderr, "line %d: %s\n", __LINE__, #condition), 1

int main(void)
{
    static struct ktc_token clear, locked, token;
    struct ktc_principal service = {"batch", "", "example.org"};
    struct ktc_principal client = {"alice", "", "example.org"};
    clear.startTime = 1700000000;
    clear.endTime = time(NULL) + 3600;
    clear.ticketLen = 60;
    memset(&clear.sessionKey, 'k', sizeof clear.sessionKey);
    memset(clear.ticket, 't', clear.ticketLen);
    locked = clear;
    afs_LockToken(&service, &locked, &client);
    CHECK(memcmp(locked.ticket, clear.ticket, clear.ticketLen) != 0);

    token = locked;
    CHECK(afs_SetToken(&service, &token, &client) == AFS_TOKEN_INSTALLED);
    CHECK(memcmp(&token, &locked, sizeof token) == 0);
    CHECK(ktc_GetToken(&service, &token, sizeof token, &client) == 0);
    CHECK(memcmp(&token, &clear, sizeof token) == 0);
    CHECK(afs_GetToken(&service, &token, &client) == 1);
    CHECK(memcmp(&token, &locked, sizeof token) == 0);
    return 0;
}
