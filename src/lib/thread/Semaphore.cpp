// A read/write lock in one word.
#include "thread/Semaphore.h"

#include "thread/Futex.h"

// Packs a reader count, a count of waiting writers, a flag for waiting readers and a writer bit
// into one atomic word. p() and pr() sleep on that word when they cannot enter, and v() wakes
// sleepers once no hold is left. A registered writer bars new readers, so a steady stream of them
// cannot starve it.
bool Semaphore::try_p()
{
    std::uint32_t state = _state.load(std::memory_order_relaxed);
    while (!(state & (Writer | Readers)))
        if (_state.compare_exchange_weak(state, state | Writer, std::memory_order_acquire))
            return true;
    return false;
}

void Semaphore::p()
{
    if (try_p())
        return;
    std::uint32_t state = _state.fetch_add(OneWaitingWriter) + OneWaitingWriter;
    for (;;) {
        if (state & (Writer | Readers)) {
            sleepWhile(_state, state);
            state = _state.load(std::memory_order_relaxed);
        } else if (_state.compare_exchange_weak(state, (state - OneWaitingWriter) | Writer)) {
            return;
        }
    }
}

void Semaphore::pr()
{
    std::uint32_t state = _state.load(std::memory_order_relaxed);
    for (;;) {
        if (!(state & (Writer | WaitingWriters))) {
            if (_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire))
                return;
        } else if (_state.compare_exchange_weak(state, state | ReadersWait)) {
            // The flag goes in before the sleep, because v() wakes nobody unless it sees a waiter
            // in the word.
            sleepWhile(_state, state | ReadersWait);
            state = _state.load(std::memory_order_relaxed);
        }
    }
}

void Semaphore::v()
{
    std::uint32_t state = _state.load(std::memory_order_relaxed);
    std::uint32_t released = 0;
    do {
        // Releasing a free lock does nothing; state - 1 would otherwise borrow from the other
        // fields.
        if (!(state & (Writer | Readers)))
            return;
        released = state & Writer ? state & ~Writer : state - 1;
        if (!(released & Readers))
            released &= ~ReadersWait;
    } while (!_state.compare_exchange_weak(state, released, std::memory_order_release));

    // The swap has already let others in, and one of them may delete the lock, so only its address
    // is used here.
    if (!(released & Readers) && state & (WaitingWriters | ReadersWait))
        wakeSleepers(&_state);
}

void Semaphore::promote()
{
    v();
    p();
}

void Semaphore::demote()
{
    v();
    pr();
}

int Semaphore::value() const
{
    const std::uint32_t state = _state.load(std::memory_order_relaxed);
    // A writer inside and two more waiting give 0 - 2 = -2; a free lock gives 1.
    return (state & (Writer | Readers) ? 0 : 1) - static_cast<int>((state & WaitingWriters) / OneWaitingWriter);
}

int Semaphore::reader_count() const
{
    return static_cast<int>(_state.load(std::memory_order_relaxed) & Readers);
}

const char* Semaphore::state() const
{
    const std::uint32_t state = _state.load(std::memory_order_relaxed);
    return state & Writer ? "Locked Exclusive" : state & Readers ? "Shared Lock" : "Unlocked";
}
