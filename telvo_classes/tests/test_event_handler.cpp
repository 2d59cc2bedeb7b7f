#include "tvo_event_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* What ran, when and on which thread. */
struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, uint64_t>> runs;
    std::thread::id thread;

    void add(const std::string &tag)
    {
        std::lock_guard<std::mutex> g(m);
        runs.emplace_back(tag, tvo_event_now_ms());
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    bool wait_for(size_t n, int ms = 3000)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return runs.size() >= n; });
    }
    std::vector<std::string> tags()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> t;
        for (auto &r : runs)
            t.push_back(r.first);
        return t;
    }
    uint64_t when(const std::string &tag)
    {
        std::lock_guard<std::mutex> g(m);
        for (auto &r : runs)
            if (r.first == tag)
                return r.second;
        return 0;
    }
};

struct Mark : EventDescriptor {
    Journal *j;
    std::string tag;
    Mark(Journal *jj, std::string t, uint64_t due) : EventDescriptor(due), j(jj), tag(std::move(t)) {}
    void callback() override { j->add(tag); }
    EventDescriptor *create_copy_event() override { return new Mark(*this); }
};

/* Runs `inner` from its callback: scheduling from inside the loop. */
struct Chain : EventDescriptor {
    Journal *j;
    EventHandler *h;
    uint64_t inner_due;
    Chain(Journal *jj, EventHandler *hh, uint64_t due, uint64_t in) : EventDescriptor(due), j(jj), h(hh), inner_due(in) {}
    void callback() override
    {
        j->add("outer");
        Mark inner(j, "inner", inner_due);
        h->ScheduleEvent(&inner);
    }
    EventDescriptor *create_copy_event() override { return new Chain(*this); }
};

/* Holds the event thread until released. */
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};
struct Blocker : EventDescriptor {
    Gate *g;
    Blocker(Gate *gg, uint64_t due) : EventDescriptor(due), g(gg) {}
    void callback() override
    {
        std::unique_lock<std::mutex> l(g->m);
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait(l, [&] { return g->open; });
    }
    EventDescriptor *create_copy_event() override { return new Blocker(*this); }
};

struct Sleeper : EventDescriptor {
    Journal *j;
    int ms;
    Sleeper(Journal *jj, uint64_t due, int m) : EventDescriptor(due), j(jj), ms(m) {}
    void callback() override
    {
        j->add("sleeper");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    EventDescriptor *create_copy_event() override { return new Sleeper(*this); }
};

} // namespace

TEST(EventHandler, RunsEventsAtTheirDueTimeEarliestFirst)
{
    Journal j;
    EventHandler h;
    uint64_t t0 = tvo_event_now_ms();
    /* Scheduled out of order; a copy is kept, so the caller's descriptor may change. */
    Mark m(&j, "c", t0 + 150);
    h.ScheduleEvent(&m);
    m.tag = "a";
    m.due_ms = t0 + 50;
    h.ScheduleEvent(&m);
    m.tag = "b";
    m.due_ms = t0 + 100;
    h.ScheduleEvent(&m);
    m.tag = "changed";
    m.due_ms = t0;
    ASSERT_TRUE(j.wait_for(3));
    EXPECT_EQ(j.tags(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_GE(j.when("a"), t0 + 50);
    EXPECT_GE(j.when("b"), t0 + 100);
    EXPECT_GE(j.when("c"), t0 + 150);
    EXPECT_LT(j.when("c"), t0 + 150 + 1000); /* loose: only catches an event left waiting */
    EXPECT_NE(j.thread, std::this_thread::get_id());
    EXPECT_EQ(h.PendingEvents(), 0u);
}

TEST(EventHandler, PastDueEventRunsAtOnce)
{
    Journal j;
    EventHandler h;
    uint64_t t0 = tvo_event_now_ms();
    Mark m(&j, "late", t0 - 5000);
    h.ScheduleEvent(&m);
    ASSERT_TRUE(j.wait_for(1));
    EXPECT_LT(j.when("late"), t0 + 500);
}

TEST(EventHandler, EarlierEventWakesALoopWaitingOnALaterOne)
{
    Journal j;
    EventHandler h;
    uint64_t t0 = tvo_event_now_ms();
    Mark late(&j, "late", t0 + 10000);
    h.ScheduleEvent(&late);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); /* loop now waits ~10 s */
    Mark soon(&j, "soon", tvo_event_now_ms() + 40);
    h.ScheduleEvent(&soon);
    ASSERT_TRUE(j.wait_for(1));
    EXPECT_EQ(j.tags(), std::vector<std::string>{"soon"});
    EXPECT_LT(j.when("soon"), t0 + 2000);
    EXPECT_EQ(h.PendingEvents(), 1u); /* "late" is dropped unrun with the handler */
}

TEST(EventHandler, CallbackMaySchedule)
{
    Journal j;
    EventHandler h;
    uint64_t t0 = tvo_event_now_ms();
    Chain c(&j, &h, t0 + 10, t0); /* the inner event is already due */
    h.ScheduleEvent(&c);
    ASSERT_TRUE(j.wait_for(2));
    EXPECT_EQ(j.tags(), (std::vector<std::string>{"outer", "inner"}));
}

/* An event that fell due while an earlier callback ran, with nothing left in the pipe to
 * wake the loop, must run right after that callback: the wait is computed from a signed
 * remaining time, and an overdue event waits 1 ms, not ~584 million years. */
TEST(EventHandler, EventOverdueAfterALongCallbackStillRuns)
{
    Journal j;
    EventHandler h;
    uint64_t t0 = tvo_event_now_ms();
    Mark b(&j, "b", t0 + 100);
    h.ScheduleEvent(&b);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); /* pipe drained, waiting on b */
    Sleeper a(&j, 0, 300);                                       /* due at once, runs 300 ms */
    h.ScheduleEvent(&a);
    ASSERT_TRUE(j.wait_for(2, 5000)) << "overdue event never ran";
    EXPECT_EQ(j.tags(), (std::vector<std::string>{"sleeper", "b"}));
    EXPECT_LT(j.when("b"), j.when("sleeper") + 300 + 1000);
}

/* Far more wake-ups than the pipe holds while a callback blocks the loop: scheduling must
 * still return (the pipe's write end does not block), and every event still runs. */
TEST(EventHandler, ManyWakeUpsWhileACallbackBlocksDoNotBlockScheduling)
{
    Journal j;
    Gate gate;
    EventHandler h;
    Blocker blk(&gate, 0);
    h.ScheduleEvent(&blk);
    {
        std::unique_lock<std::mutex> l(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(l, std::chrono::seconds(3), [&] { return gate.entered; }));
    }
    const int kEvents = 30000; /* 7 bytes each: far beyond a 64 KiB pipe */
    auto scheduler = std::async(std::launch::async, [&] {
        Mark m(&j, "m", tvo_event_now_ms());
        for (int i = 0; i < kEvents; i++)
            h.ScheduleEvent(&m);
    });
    bool finished = scheduler.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!finished) {
        /* The blocked writer holds the handler's lock, so the loop could never drain the
         * pipe again: a deadlock. Report it and end instead of hanging. */
        fprintf(stderr, "ScheduleEvent blocked while the loop was busy: deadlock\n");
        fflush(stderr);
        std::_Exit(1);
    }
    {
        std::lock_guard<std::mutex> l(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    scheduler.get();
    EXPECT_TRUE(j.wait_for(kEvents, 10000));
}
