/* A re-entrant critical section: the holding thread may enter again (the router's handlers
 * remove their own bindings from inside route()). */
#ifndef RBUS_CRITICAL_SECTION_H
#define RBUS_CRITICAL_SECTION_H

#include <atomic>
#include <mutex>
#include <thread>

class RbusCriticalSection {
public:
    void enter()
    {
        if (lock_count > 0 && locking_thread_id.load() == std::this_thread::get_id()) {
            lock_count++;
            return;
        }
        mutex.lock();
        locking_thread_id.store(std::this_thread::get_id());
        lock_count = 1;
    }
    void leave()
    {
        if (--lock_count == 0) {
            locking_thread_id.store(std::thread::id());
            mutex.unlock();
        }
    }
    /* Nesting depth; meaningful to the holding thread. */
    int depth() const { return lock_count.load(); }
    bool heldByMe() const { return lock_count > 0 && locking_thread_id.load() == std::this_thread::get_id(); }

private:
    std::mutex mutex;
    std::atomic<int> lock_count{0};
    std::atomic<std::thread::id> locking_thread_id{};
};

/* Holds the section for the lifetime of the key. */
class RbusCriticalSectionKey {
public:
    explicit RbusCriticalSectionKey(RbusCriticalSection &cs) : cs_(cs) { cs_.enter(); }
    ~RbusCriticalSectionKey() { cs_.leave(); }
    RbusCriticalSectionKey(const RbusCriticalSectionKey &) = delete;
    RbusCriticalSectionKey &operator=(const RbusCriticalSectionKey &) = delete;

private:
    RbusCriticalSection &cs_;
};

#endif
