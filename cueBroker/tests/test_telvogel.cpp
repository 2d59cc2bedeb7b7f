/* The event dispatcher on the real "/com.telvo.rova.gel", in an IPC namespace of its own:
 * other processes post as the players do, waits and timers run on the real clock. */
#include "telvo_objects.h"
#include "telvogel.h"

#include "hash_set.h"
#include "telvomq.h"
#include "telvo_test_peer.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <pthread.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

using namespace telvo_test;

namespace {

struct Call {
    void *userData;
    std::string payload;
    int length;
};
std::vector<Call> calls;

void record(void *userData, const void *payload, int length)
{
    calls.push_back({userData, std::string((const char *)payload, length > 0 ? (size_t)length : 0), length});
}

double msBetween(TelvoTime a, TelvoTime b)
{
    return (b.seconds - a.seconds) * 1e3 + (b.nanoseconds - a.nanoseconds) / 1e6;
}

class DispatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tvo_log_init(); }
    void SetUp() override
    {
        calls.clear();
        setupInfrastructure();
    }
    void TearDown() override
    {
        shutdownTelvoEventDispatcher();
        tearDownInfrastructure();
        setTelvoSafePointHook(nullptr);
    }
    static int waiting() { return numberOfMessagesOnTelvoMessageQueue(getTelvoGeneralEventLibraryQueue()); }
};

TEST_F(DispatcherTest, LibraryQueueIsPrivateFlushedAtSetUpAndUnlinkedAtTeardown)
{
    mqd_t q = getTelvoGeneralEventLibraryQueue();
    struct stat st;
    ASSERT_EQ(0, fstat(q, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    struct mq_attr a;
    ASSERT_EQ(0, mq_getattr(q, &a));
    EXPECT_EQ(32, a.mq_maxmsg);
    EXPECT_EQ(8192, a.mq_msgsize);

    tearDownInfrastructure();
    EXPECT_EQ((mqd_t)-1, mq_open(TELVO_GEL_QUEUE_NAME, O_RDWR));
    EXPECT_EQ(ENOENT, errno);

    /* texts left from before the program started are dropped unread */
    struct mq_attr attr = {};
    attr.mq_maxmsg = 32;
    attr.mq_msgsize = 8192;
    mqd_t pre = mq_open(TELVO_GEL_QUEUE_NAME, O_RDWR | O_CREAT, 0600, &attr);
    ASSERT_NE((mqd_t)-1, pre);
    mq_close(pre);
    ASSERT_EQ(3, peerPost(TELVO_GEL_QUEUE_NAME, {withNul("fp_detected old"), withNul("a"), withNul("b")}));
    setupInfrastructure();
    EXPECT_EQ(0, waiting());
}

/* The internal record names its event by number in this process's table: foreign bytes that
 * look like it are external events unless hash and length fit the name found. */
TEST_F(DispatcherTest, RecordIsInternalOnlyWhenNumberHashAndLengthFit)
{
    TelvoEventMessage good;
    createEventMessage("com.telvo.rova.test.Known", &good);
    EXPECT_EQ(MAGIC_KEY, good.magic);
    EXPECT_EQ(fnvHash32("com.telvo.rova.test.Known", 25), good.hash);
    EXPECT_EQ(25, good.length);
    const char *name = parseEventMessage(&good, 16);
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("com.telvo.rova.test.Known", name);

    struct Case {
        const char *what;
        TelvoEventMessage m;
        int size;
    };
    const TelvoEventMessage g = good;
    std::vector<Case> cases = {
        {"wrong magic", {g.magic + 1, g.hash, g.length, g.nameNumber}, 16},
        {"wrong hash", {g.magic, g.hash ^ 1u, g.length, g.nameNumber}, 16},
        {"length one short", {g.magic, g.hash, g.length - 1, g.nameNumber}, 16},
        {"length one over", {g.magic, g.hash, g.length + 1, g.nameNumber}, 16},
        {"negative length", {g.magic, g.hash, -1, g.nameNumber}, 16},
        {"number 0", {g.magic, g.hash, g.length, 0}, 16},
        {"unknown number", {g.magic, g.hash, g.length, g.nameNumber + 1000}, 16},
        {"an address", {g.magic, g.hash, g.length, 0xbeef0010u}, 16},
        {"15 bytes", g, 15},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nullptr, parseEventMessage(&c.m, c.size)) << c.what;

    /* the same bytes from another program, on the queue */
    SubscriptionHandle *known = getEventSubscription("com.telvo.rova.test.Known", record, (void *)1);
    SubscriptionHandle *external = getExternalEventSubscription(record, (void *)2);
    subscribeToTelvoGeneralEvents(known);
    subscribeToTelvoGeneralEvents(external);
    std::vector<std::string> foreign;
    for (const auto &c : cases)
        if (c.size == 16)
            foreign.emplace_back((const char *)&c.m, 16);
    foreign.emplace_back((const char *)&good, 16);
    ASSERT_EQ((int)foreign.size(), peerPost(TELVO_GEL_QUEUE_NAME, foreign));
    processOneTick(1);
    ASSERT_EQ(foreign.size(), calls.size());
    for (size_t i = 0; i + 1 < foreign.size(); ++i) {
        EXPECT_EQ((void *)2, calls[i].userData) << cases[i].what;
        EXPECT_EQ(16, calls[i].length);
        EXPECT_EQ(foreign[i], calls[i].payload);
    }
    EXPECT_EQ((void *)1, calls.back().userData);
    EXPECT_EQ(std::string("com.telvo.rova.test.Known", 26), calls.back().payload);
    EXPECT_EQ(26, calls.back().length);
}

/* The players' texts, posted by another process with their NUL at priority 1, reach the
 * subscribers of the external event byte for byte; named events reach theirs. */
TEST_F(DispatcherTest, TextsFromAnotherProcessReachExternalEventSubscribers)
{
    SubscriptionHandle *h = getExternalEventSubscription(record, nullptr);
    subscribeToTelvoGeneralEvents(h);
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.Named", record, (void *)7));
    char play[128];
    snprintf(play, sizeof play, "command=play_started, cookie=%s, seek_offset=%d", "AD-0042", 1234);
    char fp[64];
    snprintf(fp, sizeof fp, "fp_detected %s", "xy");
    std::string dtmf(92, '\0');
    dtmf[0] = 9;
    ASSERT_EQ(3, peerPost(TELVO_GEL_QUEUE_NAME, {withNul(fp), withNul(play), dtmf}));
    EXPECT_EQ(16, postEventOccurrence("com.telvo.rova.test.Named"));
    processOneTick(1);
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(15, calls[0].length);
    EXPECT_EQ(std::string("fp_detected xy", 15), calls[0].payload);
    EXPECT_EQ((int)strlen(play) + 1, calls[1].length);
    EXPECT_EQ(withNul(play), calls[1].payload);
    EXPECT_EQ(92, calls[2].length);
    EXPECT_EQ(dtmf, calls[2].payload);
    EXPECT_EQ((void *)7, calls[3].userData);
    EXPECT_EQ(withNul("com.telvo.rova.test.Named"), calls[3].payload);

    /* an empty message: dropped by the wait, dispatched by the drain */
    calls.clear();
    ASSERT_EQ(1, peerPost(TELVO_GEL_QUEUE_NAME, {""}));
    processOneTick(1);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(2, peerPost(TELVO_GEL_QUEUE_NAME, {"", ""}));
    processOneTick(0);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0, calls[0].length);
}

/* Subscribers of one event are called in the reverse of the set's order; an equal handle
 * subscribed twice runs once. */
TEST_F(DispatcherTest, SubscribersAreCalledOncePerOccurrenceInReverseSetOrder)
{
    static char u[3];
    for (int i : {1, 0, 2})
        subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.E", record, &u[i]));
    SubscriptionHandle *again = getEventSubscription("com.telvo.rova.test.E", record, &u[1]);
    subscribeToTelvoGeneralEvents(again);
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.Other", record, &u[0]));
    postEventOccurrence("com.telvo.rova.test.E");
    postEventOccurrence("com.telvo.rova.test.Nobody");
    processOneTick(0);
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(&u[2], calls[0].userData);
    EXPECT_EQ(&u[1], calls[1].userData);
    EXPECT_EQ(&u[0], calls[2].userData);

    /* cancelling the second of the equal handles ends that subscription: both are released */
    cancelSubscriptionToTelvoGeneralEvents(again);
    EXPECT_EQ(RELEASED_SUBSCRIPTION, again->kind);
    calls.clear();
    postEventOccurrence("com.telvo.rova.test.E");
    processOneTick(0);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(&u[2], calls[0].userData);
    EXPECT_EQ(&u[0], calls[1].userData);
    /* the two released handles are the next two handed out */
    SubscriptionHandle *n1 = getEventSubscription("x", record, nullptr);
    SubscriptionHandle *n2 = getEventSubscription("x", record, nullptr);
    EXPECT_TRUE(n1 == again || n2 == again);
    EXPECT_NE(n1, n2);
}

struct Canceller {
    SubscriptionHandle *victim;
    SubscriptionHandle *reused;
    bool shutDown;
};

void cancelVictim(void *userData, const void *, int)
{
    Canceller *c = (Canceller *)userData;
    calls.push_back({userData, "canceller", 0});
    cancelSubscriptionToTelvoGeneralEvents(c->victim);
    /* the released handle is the next one handed out */
    c->reused = getEventSubscription("com.telvo.rova.test.E", record, (void *)99);
    if (c->shutDown)
        shutdownTelvoEventDispatcher();
}

struct Slot {
    int tag;
    Canceller canceller;
};

/* One callout for all: the set orders them by user data, so the slot at the highest address
 * sorts last and is called first. */
void shared(void *userData, const void *payload, int length)
{
    Slot *s = (Slot *)userData;
    if (s->tag == 0x5eed) {
        cancelVictim(&s->canceller, payload, length);
        return;
    }
    record(userData, payload, length);
}

/* A callout that cancels a subscriber further down the same chain: that subscriber is not
 * called, even though its handle was handed out again meanwhile; a shutdown from the same
 * callout lets the rest of the chain run and ends the loop. */
TEST_F(DispatcherTest, CalloutCancellingALaterSubscriberSkipsIt)
{
    static Slot slots[3];
    SubscriptionHandle *middle = getEventSubscription("com.telvo.rova.test.E", shared, &slots[0]);
    SubscriptionHandle *victim = getEventSubscription("com.telvo.rova.test.E", shared, &slots[1]);
    slots[2].tag = 0x5eed;
    slots[2].canceller = {victim, nullptr, true};
    subscribeToTelvoGeneralEvents(middle);
    subscribeToTelvoGeneralEvents(victim);
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.E", shared, &slots[2]));
    postEventOccurrence("com.telvo.rova.test.E");
    processOneTick(0);
    /* the chain: canceller, victim (cancelled), middle */
    EXPECT_EQ(victim, slots[2].canceller.reused) << "the released handle was handed out again";
    ASSERT_EQ(2u, calls.size()) << "the cancelled subscriber was called";
    EXPECT_EQ("canceller", calls[0].payload);
    EXPECT_EQ(&slots[0], calls[1].userData);
    EXPECT_FALSE(moreSubscriptions());
}

/* A callout posts to the full library queue: the post drains and dispatches the waiting
 * messages itself (a nested dispatch with a chain of its own), then succeeds; the outer chain
 * goes on intact. */
int posted;
void postTwiceOnce(void *userData, const void *payload, int length)
{
    record(userData, payload, length);
    if (posted++ == 0) {
        EXPECT_EQ(16, postEventOccurrence("com.telvo.rova.test.F"));
        EXPECT_EQ(32, numberOfMessagesOnTelvoMessageQueue(getTelvoGeneralEventLibraryQueue()));
        EXPECT_EQ(16, postEventOccurrence("com.telvo.rova.test.F"));
    }
}

static char u[6];

/* F, dispatched inside the nested drain, adds an E subscriber that sorts between the outer
 * chain's last two: the outer dispatch must not pick it up. */
void subscribeLateE(void *userData, const void *payload, int length)
{
    record(userData, payload, length);
    static bool once;
    if (!once) {
        once = true;
        subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.E", record, &u[1]));
    }
}

TEST_F(DispatcherTest, PostToTheFullQueueDispatchesNestedAndTheOuterChainGoesOn)
{
    posted = 0;
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.E", postTwiceOnce, &u[4]));
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.E", record, &u[0]));
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.E", record, &u[2]));
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.test.F", subscribeLateE, (void *)0xf));
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(16, postEventOccurrence("com.telvo.rova.test.E"));
    ASSERT_EQ(32, waiting());
    /* the first E is taken by the wait; its first callout fills the queue and posts again,
     * which drains the other 31 E and the first F inside the callout */
    processOneTick(1);
    EXPECT_EQ(0, waiting());
    int e[6] = {0, 0, 0, 0, 0, 0}, f = 0;
    for (const auto &c : calls) {
        if (c.userData == (void *)0xf)
            ++f;
        for (int i = 0; i < 6; ++i)
            if (c.userData == &u[i])
                ++e[i];
    }
    EXPECT_EQ(32, e[0]);
    EXPECT_EQ(32, e[2]);
    EXPECT_EQ(32, e[4]);
    EXPECT_EQ(0, e[1]) << "a subscriber added inside the nested dispatch ran in the outer chain";
    EXPECT_EQ(2, f);
    /* the outer chain's two remaining subscribers come after all nested calls; the F that the
     * successful retry posted is dispatched by the tick's drain after them */
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(&u[2], calls[calls.size() - 3].userData);
    EXPECT_EQ(&u[0], calls[calls.size() - 2].userData);
    EXPECT_EQ((void *)0xf, calls.back().userData);
}

/* The wait of one tick: 256..767 ms idle, up to the first timer's due time less one tick, never
 * below one tick. */
TEST_F(DispatcherTest, WaitFollowsTheFirstTimer)
{
    for (int i = 0; i < 2000; ++i) {
        TelvoTime before = readTelvoRealTimeClock();
        TelvoTime d = computeTelvoWaitDeadline();
        TelvoTime after = readTelvoRealTimeClock();
        ASSERT_GE(msBetween(before, d), 256.0);
        ASSERT_LE(msBetween(after, d), 768.0);
    }
    double t0 = monotonicMs();
    processOneTick(1);
    double idle = monotonicMs() - t0;
    EXPECT_GE(idle, 255.9);
    EXPECT_LE(idle, 767.0 + 30.0);

    struct Case {
        int dueMs;
        double waitMs;
    };
    TvoLogCapture elapsed("com.telvo.rova.assert.cueBroker.TelvoGeneralEventLibrary.elapsedSubscriptions");
    for (const Case &c : {Case{100, 60.0}, Case{70, 40.0}, Case{0, 40.0}, Case{-500, 40.0}}) {
        calls.clear();
        SubscriptionHandle *t = getTimerSubscription(telvoTimeFromNow(c.dueMs), record, nullptr);
        subscribeToTelvoGeneralEvents(t);
        t0 = monotonicMs();
        processOneTick(1);
        double waited = monotonicMs() - t0;
        EXPECT_GE(waited, c.waitMs - 1.0) << "due in " << c.dueMs;
        EXPECT_LE(waited, c.waitMs + 30.0) << "due in " << c.dueMs;
        EXPECT_EQ(1u, calls.size()) << "due in " << c.dueMs;
    }
    /* a due time already past is still taken, with a weak assertion */
    EXPECT_TRUE(elapsed.Has(LOG4C_PRIORITY_WARN, "Received elapsed subscriptions"));
}

/* Timers fire once, up to one tick early, with the time of firing; equal due times in one pass,
 * in user-data order. */
TEST_F(DispatcherTest, TimersFireOnceWithTheCurrentTime)
{
    static char u[2];
    TelvoTime due = telvoTimeFromNow(70);
    subscribeToTelvoGeneralEvents(getTimerSubscription(due, record, &u[1]));
    subscribeToTelvoGeneralEvents(getTimerSubscription(due, record, &u[0]));
    TelvoTime later = telvoTimeFromNow(400);
    subscribeToTelvoGeneralEvents(getTimerSubscription(later, record, (void *)3));
    TelvoTime start = readTelvoRealTimeClock();
    processOneTick(1);
    TelvoTime end = readTelvoRealTimeClock();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(&u[0], calls[0].userData);
    EXPECT_EQ(&u[1], calls[1].userData);
    for (const auto &c : calls) {
        ASSERT_EQ(8, c.length);
        TelvoTime fired;
        memcpy(&fired, c.payload.data(), 8);
        EXPECT_GE(msBetween(start, fired), 40.0);
        EXPECT_GE(msBetween(fired, end), 0.0);
        EXPECT_LT(timerComparator(&fired, &due), 0) << "payload is the time of firing, not the due time";
        EXPECT_GE(msBetween(fired, due), 0.0);
        EXPECT_LE(msBetween(fired, due), 40.0);
    }
    EXPECT_TRUE(moreSubscriptions());
    calls.clear();
    processOneTick(1); /* waits for the 400 ms timer */
    processOneTick(1);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((void *)3, calls[0].userData);
    EXPECT_FALSE(moreSubscriptions());
}

/* The loop runs while a timer or a subscription at or after the external event's name is left. */
TEST_F(DispatcherTest, LoopEndsWhenOnlyNamesBeforeTheExternalEventRemain)
{
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.cueBroker.Event.17", record, nullptr));
    EXPECT_FALSE(moreSubscriptions());
    SubscriptionHandle *after = getEventSubscription("com.telvo.rova.cueBroker.Z", record, nullptr);
    subscribeToTelvoGeneralEvents(after);
    EXPECT_TRUE(moreSubscriptions());
    cancelSubscriptionToTelvoGeneralEvents(after);
    EXPECT_FALSE(moreSubscriptions());
    SubscriptionHandle *ext = getExternalEventSubscription(record, nullptr);
    subscribeToTelvoGeneralEvents(ext);
    EXPECT_TRUE(moreSubscriptions());
    cancelSubscriptionToTelvoGeneralEvents(ext);
    double t0 = monotonicMs();
    startTelvoEventDispatcher();
    EXPECT_LT(monotonicMs() - t0, 50.0);
    EXPECT_EQ((mqd_t)-1, getTelvoGeneralEventLibraryQueue());
    EXPECT_EQ((mqd_t)-1, mq_open(TELVO_GEL_QUEUE_NAME, O_RDWR));
}

/* Posts to a queue another program made for 256-byte messages: a longer post is lost with an
 * assertion and the program goes on at once; a fitting one arrives. */
TEST_F(DispatcherTest, PostLongerThanAForeignQueueTakesIsLostNotFatal)
{
    const char small[] = "/com.telvo.rova.cueBroker.test.small";
    mq_unlink(small);
    struct mq_attr a = {};
    a.mq_maxmsg = 8;
    a.mq_msgsize = 256;
    mqd_t f = mq_open(small, O_RDWR | O_CREAT, 0600, &a);
    ASSERT_NE((mqd_t)-1, f);
    TvoLogCapture asserts("com.telvo.rova.assert.cueBroker.TelvoGeneralEventLibrary");
    std::string m(300, 'x');
    double t0 = monotonicMs();
    EXPECT_EQ(0, postExternalEventOccurrence(small, m.data(), 300));
    EXPECT_LT(monotonicMs() - t0, 200.0);
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR,
                            "Could not post an external event on the message queue "
                            "/com.telvo.rova.cueBroker.test.small containing 0 messages"));
    EXPECT_EQ(256, postExternalEventOccurrence(small, m.data(), 256));
    char buf[8192];
    EXPECT_EQ(256, mq_receive(f, buf, sizeof buf, nullptr));
    /* the library queue refuses more than 8192 bytes the same way */
    std::string huge(8193, 'h');
    EXPECT_EQ(0, postExternalEventOccurrence(TELVO_GEL_QUEUE_NAME, huge.data(), 8193));
    mq_close(f);
    mq_unlink(small);
}

/* Another reader takes a message right after each count of the drain: the drain ends. */
TEST_F(DispatcherTest, DrainEndsWhenAnotherReaderTookACountedMessage)
{
    subscribeToTelvoGeneralEvents(getExternalEventSubscription(record, nullptr));
    /* 3 counted, one taken by the other, one dispatched; 1 counted, taken by the other */
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(2, postExternalEventOccurrence(TELVO_GEL_QUEUE_NAME, "m", 2));
    const int drained = runChild(
        []() {
            stealAfterCount = 1000;
            processOneTick(0);
            return (int)calls.size();
        },
        3000);
    EXPECT_EQ(1, drained) << "-1: the drain waited for a message another reader had taken";
    EXPECT_EQ(0, waiting());
}

/* Another reader takes messages from the library queue while the drain runs: the drain ends. */
TEST_F(DispatcherTest, DrainEndsWhileAnotherReaderTakesMessages)
{
    subscribeToTelvoGeneralEvents(getExternalEventSubscription(record, nullptr));
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(2, postExternalEventOccurrence(TELVO_GEL_QUEUE_NAME, "m", 2));
        pid_t reader = startChild([]() {
            mqd_t r = mq_open(TELVO_GEL_QUEUE_NAME, O_RDONLY);
            char buf[8192];
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 150 * 1000000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000;
            }
            while (mq_timedreceive(r, buf, sizeof buf, nullptr, &until) >= 0) {
            }
            return 0;
        });
        const int drained = runChild(
            []() {
                processOneTick(0);
                return 0;
            },
            3000);
        waitChild(reader);
        ASSERT_EQ(0, drained) << "the drain did not end in round " << round;
    }
}

int safePoints;
void countSafePoint() { ++safePoints; }

/* The program's interrupt routine gets its chance at the start of a tick, after the wait and
 * before each drained message. */
TEST_F(DispatcherTest, SafePointsCallTheProgramsHook)
{
    safePoints = 0;
    setTelvoSafePointHook(countSafePoint);
    subscribeToTelvoGeneralEvents(getTimerSubscription(telvoTimeFromNow(0), record, nullptr));
    processOneTick(1);
    EXPECT_EQ(2, safePoints);
    safePoints = 0;
    for (int i = 0; i < 3; ++i)
        postEventOccurrence("com.telvo.rova.test.E");
    processOneTick(0);
    EXPECT_EQ(4, safePoints);
}

volatile sig_atomic_t interrupted;
int hookCalls, hookSawInterrupt;
void onInterrupt(int) { interrupted = 1; }
void interruptHook()
{
    ++hookCalls;
    if (interrupted && !hookSawInterrupt)
        hookSawInterrupt = hookCalls;
}

/* A SIGINT ends the tick's wait like a time-out; the program's routine runs right after it. */
TEST_F(DispatcherTest, SignalEndsTheWaitAndTheHookRunsRightAfter)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = onInterrupt; /* no SA_RESTART: the wait ends */
    sigaction(SIGINT, &sa, &old);
    interrupted = 0;
    hookCalls = hookSawInterrupt = 0;
    setTelvoSafePointHook(interruptHook);
    pthread_t self = pthread_self();
    std::thread sender([self]() {
        usleep(50000);
        pthread_kill(self, SIGINT);
    });
    double t0 = monotonicMs();
    processOneTick(1);
    double waited = monotonicMs() - t0;
    sender.join();
    sigaction(SIGINT, &old, nullptr);
    EXPECT_LT(waited, 200.0) << "the signal did not end the wait";
#if defined(__SANITIZE_THREAD__)
    /* ThreadSanitizer defers an asynchronous handler to its next intercepted call, which comes
       after the queue's wait returns, so the handler's order against the hook is the tool's. */
    (void)hookSawInterrupt;
#else
    EXPECT_EQ(2, hookSawInterrupt) << "the hook after the wait is the second safe point";
#endif
}

} // namespace
