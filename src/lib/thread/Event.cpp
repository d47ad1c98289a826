// Posting and waiting.
#include "thread/Event.h"

#include "thread/Locks.h"

struct Event::EventElement {
    Semaphore post_sem{0, 0};
    int code = 0;
};

// Ends the hold on event_sem before it wakes anybody, since a waiter may destroy the event.
void Event::do_post(int value)
{
    const std::vector<EventElement*> woken = std::exchange(waiting, {});
    event_sem.v();
    for (EventElement* const waiter : woken) {
        waiter->code = value;
        waiter->post_sem.v();
    }
}

void Event::post(int value)
{
    event_sem.p();
    if (!std::exchange(posted, true))
        code = value;
    do_post(code);
}

void Event::reset(int value)
{
    event_sem.p();
    posted = false;
    do_post(value);
}

int Event::wait()
{
    EventElement waiter;
    event_sem.p();
    const bool alreadyPosted = posted;
    if (alreadyPosted)
        waiter.code = code;
    else
        waiting.push_back(&waiter);
    event_sem.v();

    if (!alreadyPosted) {
        const BlockingScope blocked;
        waiter.post_sem.p();
    }
    return waiter.code;
}
