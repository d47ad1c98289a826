// DES (FIPS 46) and its cipher block chaining mode (FIPS 81).
#include "cdmf/cdmf.h"

#include <bit>

namespace {

constexpr int Rounds = 16;
constexpr int Boxes = 8;
constexpr size_t BlockSize = 8;

// The tables as published: bits are numbered from 1, the most significant first.
// clang-format off
constexpr std::uint8_t InitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17,  9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::uint8_t PermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18, 10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,  7, 62, 54, 46, 38, 30, 22, 14,  6, 61, 53, 45, 37, 29, 21, 13,  5, 28, 20, 12,  4};
constexpr std::uint8_t PermutedChoice2[48] = {
    14, 17, 11, 24,  1,  5,  3, 28, 15,  6, 21, 10, 23, 19, 12,  4, 26,  8, 16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t Rotations[Rounds] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t PermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17,  1, 15, 23, 26,  5, 18, 31, 10,
     2, 8, 24, 14, 32, 27,  3,  9, 19, 13, 30,  6, 22, 11,  4, 25};
constexpr std::uint8_t SBoxes[Boxes][4][16] = {
    {{14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
     { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
     { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
     {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13}},
    {{15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
     { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
     { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
     {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9}},
    {{10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
     {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
     {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
     { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12}},
    {{ 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
     {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
     {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
     { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14}},
    {{ 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
     {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
     { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
     {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3}},
    {{12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
     {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
     { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
     { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13}},
    {{ 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
     {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
     { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
     { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12}},
    {{13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
     { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
     { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
     { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}}};
// clang-format on

// Picks the bits that the table names from an input of that width.
template <class Table>
constexpr std::uint64_t permute(std::uint64_t input, int width, const Table& table)
{
    std::uint64_t output = 0;
    for (const int bit : table)
        output = output << 1 | (input >> (width - bit) & 1);
    return output;
}

constexpr auto FinalPermutation = [] {
    std::array<std::uint8_t, 64> inverse{};
    for (int bit = 1; bit <= 64; ++bit)
        inverse[InitialPermutation[bit - 1] - 1] = bit;
    return inverse;
}();

// Each S-box with P applied to its output, by its six input bits.
constexpr auto CombinedBoxes = [] {
    std::array<std::array<std::uint32_t, 64>, Boxes> combined{};
    for (int box = 0; box < Boxes; ++box)
        for (int input = 0; input < 64; ++input) {
            const std::uint64_t output = SBoxes[box][(input >> 4 & 2) | (input & 1)][input >> 1 & 15];
            combined[box][input] = permute(output << (28 - 4 * box), 32, PermutationP);
        }
    return combined;
}();

// Each word of the subkey has the six bits of four boxes. The expansion E is the rotation.
std::uint32_t cipherFunction(std::uint32_t half, const std::uint32_t* subkey)
{
    std::uint32_t output = 0;
    for (int box = 0; box < Boxes; ++box)
        output |= CombinedBoxes[box][(std::rotl(half, 5 + 4 * box) ^ subkey[box / 4] >> (18 - 6 * (box % 4))) & 63];
    return output;
}

DesBlock load(const unsigned char* bytes)
{
    DesBlock block = 0;
    for (size_t index = 0; index < BlockSize; ++index)
        block = block << 8 | bytes[index];
    return block;
}

void xorInto(unsigned char* bytes, size_t count, DesBlock block)
{
    for (size_t index = 0; index < count; ++index)
        bytes[index] ^= block >> (56 - 8 * index);
}

} // namespace

KeySchedule initktab(DesBlock key)
{
    constexpr int HalfWidth = 28;
    constexpr std::uint64_t HalfMask = (1 << HalfWidth) - 1;
    const std::uint64_t chosen = permute(key, 64, PermutedChoice1);
    std::uint64_t halves[] = {chosen >> HalfWidth, chosen & HalfMask};

    KeySchedule schedule{};
    for (int round = 0; round < Rounds; ++round) {
        for (std::uint64_t& half : halves)
            half = (half << Rotations[round] | half >> (HalfWidth - Rotations[round])) & HalfMask;
        const std::uint64_t subkey = permute(halves[0] << HalfWidth | halves[1], 2 * HalfWidth, PermutedChoice2);
        for (const int place : {round, 2 * Rounds - 1 - round}) {
            schedule[2 * place] = subkey >> 24;
            schedule[2 * place + 1] = subkey & 0xFFFFFF;
        }
    }
    return schedule;
}

DesBlock desBlock(Cipher direction, const KeySchedule& schedule, DesBlock block)
{
    const std::uint32_t* subkey = &schedule[direction == Cipher::Encipher ? 0 : 2 * Rounds];
    const DesBlock permuted = permute(block, 64, InitialPermutation);
    std::uint32_t left = permuted >> 32;
    std::uint32_t right = permuted;
    for (int round = 0; round < Rounds; ++round, subkey += 2) {
        left ^= cipherFunction(right, subkey);
        std::swap(left, right);
    }
    return permute(DesBlock(right) << 32 | left, 64, FinalPermutation);
}

void encstring(Cipher direction, const KeySchedule& schedule, DesBlock vector, size_t length, void* buffer)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    DesBlock lastCipherBlock = vector;
    for (; length >= BlockSize; length -= BlockSize, bytes += BlockSize) {
        const DesBlock input = load(bytes);
        const DesBlock output = direction == Cipher::Encipher ? desBlock(direction, schedule, input ^ lastCipherBlock)
                                                              : desBlock(direction, schedule, input) ^ lastCipherBlock;
        lastCipherBlock = direction == Cipher::Encipher ? output : input;
        xorInto(bytes, BlockSize, input ^ output);
    }
    if (length > 0)
        xorInto(bytes, length, desBlock(Cipher::Encipher, schedule, lastCipherBlock));
}
