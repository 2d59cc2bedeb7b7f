#include "tvo_event_handler.h"

#include "tvo_log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#define EVH_CAT "com.telvo.rova.telvo_classes"

uint64_t tvo_event_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

EventHandler::EventHandler() : stop_(0), wake_read_fd_(-1), wake_write_fd_(-1)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TVO_LOG(EVH_CAT, LOG4C_PRIORITY_FATAL, "EventHandler: pipe creation failed (%d). ABORTING", errno);
        abort();
    }
    wake_read_fd_ = fds[0];
    wake_write_fd_ = fds[1];
    /* Both ends non-blocking: the loop drains without blocking, and a pipe filled by many
     * wake-ups while a callback runs must not block ScheduleEvent under the lock (a full
     * pipe already guarantees the loop wakes). */
    fcntl(wake_read_fd_, F_SETFL, fcntl(wake_read_fd_, F_GETFL) | O_NONBLOCK);
    fcntl(wake_write_fd_, F_SETFL, fcntl(wake_write_fd_, F_GETFL) | O_NONBLOCK);
    pthread_mutex_init(&lock_, nullptr);
    int rc = pthread_create(&thread_, nullptr, EventHandlerTaskWrapper, this);
    if (rc != 0) {
        TVO_LOG(EVH_CAT, LOG4C_PRIORITY_FATAL, "EventHandler: thread creation failed (%d). ABORTING", rc);
        abort();
    }
}

EventHandler::~EventHandler()
{
    stop_ = 1;
    WakeUpEventLoop();
    pthread_join(thread_, nullptr);
    pthread_mutex_destroy(&lock_);
    close(wake_read_fd_);
    close(wake_write_fd_);
    for (EventDescriptor *ev : heap_)
        delete ev;
    heap_.clear();
}

void *EventHandler::EventHandlerTaskWrapper(void *handler)
{
    prctl(PR_SET_NAME, "EventHandler", 0, 0, 0);
    static_cast<EventHandler *>(handler)->EventHandlerTask();
    return nullptr;
}

void EventHandler::ScheduleEvent(EventDescriptor *ev)
{
    if (!ev)
        return;
    EventDescriptor *copy = ev->create_copy_event();
    if (!copy) {
        TVO_LOG(EVH_CAT, LOG4C_PRIORITY_ERROR, "EventHandler: event copy failed, event dropped");
        return;
    }
    pthread_mutex_lock(&lock_);
    heap_.push_back(copy);
    std::push_heap(heap_.begin(), heap_.end(), Later);
    pthread_mutex_unlock(&lock_);
    WakeUpEventLoop();
}

void EventHandler::WakeUpEventLoop()
{
    pthread_mutex_lock(&lock_);
    /* EAGAIN means the pipe is full, so the loop is bound to wake anyway. */
    ssize_t r = write(wake_write_fd_, "wake up", 7);
    (void)r;
    pthread_mutex_unlock(&lock_);
}

void EventHandler::ConsumeDataFromFD()
{
    pthread_mutex_lock(&lock_);
    while (read(wake_read_fd_, drain_buffer_, sizeof drain_buffer_) > 0) {
    }
    pthread_mutex_unlock(&lock_);
}

size_t EventHandler::PendingEvents()
{
    pthread_mutex_lock(&lock_);
    size_t n = heap_.size();
    pthread_mutex_unlock(&lock_);
    return n;
}

int EventHandler::EventHandlerTask()
{
    while (!stop_) {
        int timeout_ms = -1;
        pthread_mutex_lock(&lock_);
        if (!heap_.empty()) {
            /* Signed: an event that fell due while earlier callbacks ran is overdue, and
             * must give the shortest wait, not an almost endless one. */
            int64_t remaining = (int64_t)heap_.front()->due_ms - (int64_t)tvo_event_now_ms();
            if (remaining < 1)
                timeout_ms = 1;
            else
                timeout_ms = remaining > INT_MAX ? INT_MAX : (int)remaining;
        }
        pthread_mutex_unlock(&lock_);

        struct pollfd pfd = {wake_read_fd_, POLLIN, 0};
        poll(&pfd, 1, timeout_ms);
        ConsumeDataFromFD();
        if (stop_)
            break;

        uint64_t now = tvo_event_now_ms();
        for (;;) {
            pthread_mutex_lock(&lock_);
            if (heap_.empty() || heap_.front()->due_ms > now) {
                pthread_mutex_unlock(&lock_);
                break;
            }
            std::pop_heap(heap_.begin(), heap_.end(), Later);
            EventDescriptor *ev = heap_.back();
            heap_.pop_back();
            pthread_mutex_unlock(&lock_);
            ev->callback();
            delete ev;
        }
    }
    return 0;
}
