// An event that threads wait for.
#pragma once

#include "thread/Semaphore.h"

#include <vector>

// Stays posted until it is reset. A woken waiter never touches it again, so it may be gone by then.
class Event : public SynchronizationEvent {
public:
    static constexpr int Destroyed = -1;

    Event() = default;
    ~Event() override { post(Destroyed); }

    // Does nothing when the event is posted already.
    void post(int value = 0);
    // Wakes those that wait, as post does; the next wait blocks again.
    void reset(int value = 0);
    // The value posted.
    int wait();
    void post_ready() override { post(0); }

private:
    struct EventElement;

    void do_post(int value);

    Semaphore event_sem;
    int code = 0;
    bool posted = false;
    std::vector<EventElement*> waiting;
};
