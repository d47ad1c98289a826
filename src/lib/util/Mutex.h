// Plain mutual exclusion, for short sections inside the layer. Not traced, and never held across a long wait.
#pragma once

#include <pthread.h>

class Mutex {
public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { pthread_mutex_lock(&internal_mtx); }
    void unlock() { pthread_mutex_unlock(&internal_mtx); }

private:
    friend class Condition;

    pthread_mutex_t internal_mtx = PTHREAD_MUTEX_INITIALIZER;
};

class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : _mutex(mutex) { _mutex.lock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() { _mutex.unlock(); }

private:
    Mutex& _mutex;
};

// A condition variable on one mutex, which the waiter holds. Wake-ups may be spurious: wait in a loop.
class Condition {
public:
    explicit constexpr Condition(Mutex& mutex) : _mutex(mutex) {}
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void wait() { pthread_cond_wait(&internal_cnd, &_mutex.internal_mtx); }
    // 0 when woken, ETIMEDOUT when the time has passed.
    int timed_wait(unsigned long milliseconds);
    void signal() { pthread_cond_signal(&internal_cnd); }
    void broadcast() { pthread_cond_broadcast(&internal_cnd); }

private:
    Mutex& _mutex;
    pthread_cond_t internal_cnd = PTHREAD_COND_INITIALIZER;
};
