// DES in cipher block chaining mode, under a key shortened by the CDMF algorithm.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Eight bytes as a number, the first byte in memory the most significant.
using DesBlock = std::uint64_t;
// Two words a round: the 16 rounds in the order of enciphering, then in the order of deciphering.
using KeySchedule = std::array<std::uint32_t, 64>;

enum class Cipher { Decipher, Encipher };

KeySchedule initktab(DesBlock key);
DesBlock desBlock(Cipher direction, const KeySchedule& schedule, DesBlock block);
// In place. Bytes after the last whole block are masked with the encipherment of the last cipher block.
void encstring(Cipher direction, const KeySchedule& schedule, DesBlock vector, size_t length, void* buffer);

DesBlock shortnkey(DesBlock key);
// encstring under the shortened key. It keeps the last key's schedule, unguarded: callers take turns.
void cdmf(Cipher direction, DesBlock key, DesBlock vector, size_t length, void* buffer);
