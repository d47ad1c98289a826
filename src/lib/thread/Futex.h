// Sleeping on a word of memory.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Sleeps unless the word has changed. May return early.
inline void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr);
}

// Only the address is used, so the word may be gone already.
inline void wakeSleepers(std::atomic<std::uint32_t>* word)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX);
}
