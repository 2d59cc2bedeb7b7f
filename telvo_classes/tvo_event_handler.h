/* Runs small actions at given moments of the monotonic clock on one thread of its own.
 *
 * A caller subclasses EventDescriptor, sets due_ms and hands it to ScheduleEvent; the
 * handler keeps a copy (create_copy_event), runs its callback() once on the handler's
 * thread when the due time has passed, earliest first, and deletes it. */
#ifndef TVO_EVENT_HANDLER_H
#define TVO_EVENT_HANDLER_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <vector>

class EventDescriptor {
public:
    EventDescriptor() : due_ms(0) {}
    explicit EventDescriptor(uint64_t due) : due_ms(due) {}

    /* The action; runs on the handler's thread, never under the handler's lock. */
    virtual void callback() = 0;
    /* A new heap copy of the whole object, due time included. */
    virtual EventDescriptor *create_copy_event() = 0;
    virtual ~EventDescriptor() {}

    /* Due time in monotonic milliseconds (tvo_event_now_ms()). */
    uint64_t due_ms;
};

/* Monotonic clock in milliseconds: seconds x 1000 + nanoseconds / 1000000. */
uint64_t tvo_event_now_ms();

class EventHandler {
public:
    /* Creates the wake-up pipe and starts the event thread; a failure ends the process. */
    EventHandler();
    /* Stops and joins the thread; copies still waiting are deleted without running. */
    ~EventHandler();
    EventHandler(const EventHandler &) = delete;
    EventHandler &operator=(const EventHandler &) = delete;

    /* Schedules a copy of `ev`; the caller keeps `ev`. Any thread, also from a callback. */
    void ScheduleEvent(EventDescriptor *ev);
    void WakeUpEventLoop();
    void ConsumeDataFromFD();
    int EventHandlerTask();
    static void *EventHandlerTaskWrapper(void *handler);

    /* Number of copies waiting. */
    size_t PendingEvents();

private:
    static bool Later(const EventDescriptor *a, const EventDescriptor *b) { return a->due_ms > b->due_ms; }

    pthread_t thread_;
    pthread_mutex_t lock_;
    std::atomic<int> stop_;
    int wake_read_fd_;
    int wake_write_fd_;
    char drain_buffer_[128];
    std::vector<EventDescriptor *> heap_;
};

#endif
