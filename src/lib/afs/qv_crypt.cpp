// Locking tokens, and moving them out of and into the token cache.
#include "afs/qv_crypt.h"

#include "cdmf/cdmf.h"
#include "util/Debug.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr DesBlock chain = 0;

void cdmf_crypt(ktc_token& token, Cipher direction)
{
    if (!afs_TicketFits(&token))
        return;
    const DesBlock key = DesBlock(std::uint32_t(token.startTime)) << 32 | std::uint32_t(token.endTime);
    cdmf(direction, key, chain, sizeof token.sessionKey, &token.sessionKey);
    cdmf(direction, key, chain, token.ticketLen, token.ticket);
}

} // namespace

void afs_LockToken(ktc_principal*, ktc_token* token, ktc_principal*)
{
    cdmf_crypt(*token, Cipher::Encipher);
}

void afs_UnLockToken(ktc_principal*, ktc_token* token, ktc_principal*)
{
    cdmf_crypt(*token, Cipher::Decipher);
}

int afs_GetToken(ktc_principal* service, ktc_token* token, ktc_principal* client)
{
    const int result = ktc_GetToken(service, token, sizeof *token, client);
    dprintfx(Debug::Afs, "afs_GetToken Service=%s, rc=%d, errno =%d.\n", service->cell, result, errno);
    if (result != 0 || !afs_TicketFits(token))
        return 0;
    afs_LockToken(service, token, client);
    return 1;
}

int afs_SetToken(ktc_principal* service, ktc_token* token, ktc_principal* client)
{
    if (static_cast<afs_int32>(time(nullptr)) >= token->endTime)
        return AFS_TOKEN_EXPIRED;
    if (!afs_TicketFits(token))
        return AFS_TOKEN_REFUSED;
    afs_UnLockToken(service, token, client);
    const int result = ktc_SetToken(service, token, client, 0);
    afs_LockToken(service, token, client);
    dprintfx(Debug::Afs, "afs_SetToken Service=%s, rc=%d, errno =%d.\n", service->cell, result, errno);
    return result == 0 ? AFS_TOKEN_INSTALLED : AFS_TOKEN_REFUSED;
}
