// Locked AFS tokens; for C and C++.
//
// Locking enciphers a token's session key and ticket under a key made from its start and end time, which stay in the
// clear. So it masks a token and does not keep it secret: whoever holds a locked token can unlock it.
// The cipher's state belongs to the process and is unguarded: callers take turns.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// In this order.
#include <afs/param.h>

#include <afs/stds.h>

#include <afs/auth.h>

enum { AFS_TOKEN_INSTALLED = 1, AFS_TOKEN_REFUSED = 2, AFS_TOKEN_EXPIRED = 3 };

static inline int afs_TicketFits(const struct ktc_token* token)
{
    return token->ticketLen >= 0 && token->ticketLen <= MAXKTCTICKETLEN;
}

// Both work in place, and leave a token alone whose ticket does not fit.
void afs_LockToken(struct ktc_principal* service, struct ktc_token* token, struct ktc_principal* client);
void afs_UnLockToken(struct ktc_principal* service, struct ktc_token* token, struct ktc_principal* client);

// 1 when the cache gave a token, which is then locked; else 0.
int afs_GetToken(struct ktc_principal* service, struct ktc_token* token, struct ktc_principal* client);
// Puts a locked token into the cache; the caller's stays locked. Gives one of the AFS_TOKEN_ results.
int afs_SetToken(struct ktc_principal* service, struct ktc_token* token, struct ktc_principal* client);

#ifdef __cplusplus
}
#endif
