// The read/write lock of all records and tables.
#pragma once

#include <atomic>
#include <cstdint>

// Something that a timer can post.
class SynchronizationEvent {
public:
    virtual ~SynchronizationEvent() = default;
    virtual void post_ready() = 0;
};

// Admits any number of readers or one writer. It has no owner: any thread may release a hold, and a waiter may delete
// it the moment it wakes. A waiting writer keeps new readers out, so a thread must not take it twice.
// Use it through the guards of thread/Locks.h.
class Semaphore final : public SynchronizationEvent {
public:
    constexpr Semaphore() = default;
    // With a value of 0 it is born held: by that many readers, or by a writer when there are none.
    constexpr Semaphore(int value, int readers) : _state(value > 0 ? 0 : readers > 0 ? readers : Writer) {}

    void p();
    void pr();
    // Releases a hold of either kind.
    void v();
    bool try_p();
    // Neither is atomic: others may write in between.
    void promote();
    void demote();
    void post_ready() override { v(); }

    // For trace lines: read without holding anything.
    int value() const;
    int reader_count() const;
    const char* state() const;

private:
    static constexpr std::uint32_t Readers = (1U << 18) - 1;
    static constexpr std::uint32_t OneWaitingWriter = 1U << 18;
    static constexpr std::uint32_t WaitingWriters = ((1U << 12) - 1) * OneWaitingWriter;
    static constexpr std::uint32_t ReadersWait = 1U << 30;
    static constexpr std::uint32_t Writer = 1U << 31;

    std::atomic<std::uint32_t> _state = 0;
};
