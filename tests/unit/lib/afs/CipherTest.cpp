// Known answers of the token cipher, worked out with another implementation of DES.
#include "afs/qv_crypt.h"
#include "cdmf/cdmf.h"
#include "util/String.h"

#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <openssl/sha.h>

namespace {

// Writes two digits for each byte in memory order. Reading through unsigned char keeps bytes from
// 0x80 up from being extended to negative numbers.
std::string hex(const void* bytes, size_t count)
{
    string text;
    for (size_t index = 0; index < count; ++index)
        text.appendf("%02x", static_cast<const unsigned char*>(bytes)[index]);
    return text.c_str();
}

// Makes a token with fixed times and session key, so that the locked bytes are the same on each
// run. Zeroing first also covers the bytes not set here, as whole tokens are compared later. The
// length is stored unchecked, which lets a test ask for an impossible one.
ktc_token tokenOf(int ticketLength)
{
    ktc_token token;
    memset(&token, 0, sizeof token);
    token.startTime = 1700000000;
    token.endTime = 1700086400;
    memcpy(&token.sessionKey, "\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    token.ticketLen = ticketLength;
    return token;
}

TEST(Cipher, DesAndKeyShortening)
{
    EXPECT_EQ(desBlock(Cipher::Encipher, initktab(0x133457799bbcdff1), 0x0123456789abcdef), 0x85e813540f0ab405);
    EXPECT_EQ(desBlock(Cipher::Decipher, initktab(0x0101010101010101), 0x95f8a5e5dd31d900), 0x8000000000000000);
    EXPECT_EQ(shortnkey(0x6553f10065554280), 0x82825f6a6cf41649);
}

TEST(Cipher, LocksToTheKnownBytesAndUnlocksAgain)
{
    // DES works on blocks of 8 bytes, so the lengths cover no ticket, less than one block, and
    // whole blocks with 4 bytes over. The results for 12 and 20 agree in the first block and
    // differ from there on.
    const std::pair<int, const char*> cases[] = {{0, ""},
                                                 {3, "7e69e7"},
                                                 {4, "7e69e706"},
                                                 {12, "803029d03d6ee98c9a276fd7"},
                                                 {20, "803029d03d6ee98c4806fa73a108847aa52b2ece"}};
    for (const auto& [length, locked] : cases) {
        ktc_token clear = tokenOf(length);
        // Fills 32 bytes with 0 to 31, more than the longest case, so the byte behind the ticket
        // has a known value.
        std::iota(clear.ticket, clear.ticket + 32, 0);
        ktc_token token = clear;
        afs_LockToken(nullptr, &token, nullptr);
        // The same for all five lengths: the ticket does not influence how the session key is
        // locked.
        EXPECT_EQ(hex(&token.sessionKey, 8), "9acb4270404aec33");
        EXPECT_EQ(hex(token.ticket, length), locked);
        // Byte number length was filled with the value length; a changed value would mean that
        // locking wrote past the ticket.
        EXPECT_EQ(token.ticket[length], length);

        ktc_token other = tokenOf(0);
        // A different end time alone must lead to a different locked session key.
        other.endTime += 3600;
        afs_LockToken(nullptr, &other, nullptr);
        EXPECT_NE(hex(&other.sessionKey, 8), "9acb4270404aec33");

        afs_UnLockToken(nullptr, &token, nullptr);
        EXPECT_EQ(hex(&token, 64), hex(&clear, 64));
    }
}

TEST(Cipher, LongestTicketReachesEverySBoxEntry)
{
    ktc_token token = tokenOf(12000);
    afs_LockToken(nullptr, &token, nullptr);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The digest stands in for 12000 expected bytes.
    SHA256(reinterpret_cast<unsigned char*>(token.ticket), token.ticketLen, digest);
    EXPECT_EQ(hex(digest, sizeof digest), "33b70013b3928d4cb7e019b7b00857c9cdcc144da953df4a6d9d98116c9e4838");
}

TEST(Cipher, LeavesATokenOfImpossibleLengthAlone)
{
    // The nearest lengths outside 0 to 12000. The session key must keep the bytes given by
    // tokenOf.
    for (const int length : {-1, 12001}) {
        ktc_token token = tokenOf(length);
        afs_LockToken(nullptr, &token, nullptr);
        EXPECT_EQ(hex(&token.sessionKey, 8), "0123456789abcdef");
    }
}

} // namespace
