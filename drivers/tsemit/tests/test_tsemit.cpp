/* The TS output driver, loaded into the simulated kernel and driven through /dev/tsemit the way
 * the user library drives it; what the TS output port sends is read from its recording. */
#include "tsemit_ioctl.h"

#include <kapi/control.h>
#include <kapi/edma.h>
#include <kapi/procfs.h>
#include <kapi/sched.h>

#include "tvo_dev.h"
#include "tvo_tppss.h"

#include "kapi_board_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

/* request codes as the board's user library has them */
static_assert(TSO_IOCTL_BUF_POOL_CREATE == 0xC00C6B01u, "1");
static_assert(TSO_IOCTL_BUF_POOL_DESTROY == 0xC0046B02u, "2");
static_assert(TSO_IOCTL_GET_BUF == 0x80146B03u, "3");
static_assert(TSO_IOCTL_COMMIT_BUF == 0xC0146B04u, "4");
static_assert(TSO_IOCTL_RELEASE_BUF == 0xC0146B05u, "5");
static_assert(TSO_IOCTL_RESET_BUFS == 0x40046B06u, "6");
static_assert(TSO_IOCTL_START == 0x40046B07u, "7");
static_assert(TSO_IOCTL_STOP == 0x40046B08u, "8");
static_assert(TSO_IOCTL_CONFIG == 0x40286B09u, "9");
static_assert(TSO_IOCTL_TEARDOWN == 0x40286B0Au, "10");
static_assert(sizeof(tso_ioctl_config_msg) == 40 && sizeof(tso_ctrl_reg_cfg) == 13, "config record");
static_assert(sizeof(tso_ioctl_get_buf_msg) == 20 && sizeof(tso_ioctl_buf_msg) == 20, "buffer records");
static_assert(offsetof(tso_ioctl_config_msg, tso_ctrl_reg) == 24, "control bytes follow six words");

extern "C" int tso_buf_orphans(void);

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int threads_named(const char *name)
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(f, comm);
        n += comm == name;
    }
    closedir(d);
    return n;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Tsemit : public KapiBoardTest {
protected:
    Tsemit() : KapiBoardTest("tsemit") {}
    void SetUp() override
    {
        KapiBoardTest::SetUp();
        ASSERT_EQ(kapi_mknod("/dev/tsemit", KAPI_S_IFCHR | 0600, (234u << 20) | 0, geteuid(), getegid()), 0);
        fd = tvo_open("/dev/tsemit", O_RDWR);
        ASSERT_GE(fd, 0);
        tvo_tppss_calls_clear();
        for (int p = 0; p < 2; p++) {
            tvo_tso_reset(p);
            tvo_tso_set_record(p, nullptr);
        }
    }
    void TearDown() override
    {
        for (auto &m : maps)
            tvo_munmap(m.first, m.second);
        maps.clear();
        if (fd >= 0) {
            /* leave both instances without a transfer, whatever the test did */
            for (uint32_t id = 0; id < 2; id++) {
                call(TSO_IOCTL_STOP, id);
                call(TSO_IOCTL_TEARDOWN, id);
            }
            tvo_close(fd);
        }
        KapiBoardTest::TearDown();
        EXPECT_EQ(kapi_edma_channels_in_use(), 0);
        kapi_unlink_node("/dev/tsemit");
    }

    long call(unsigned long req, uint32_t id)
    {
        tso_ioctl_id_msg m{id};
        int rc = tvo_ioctl(fd, req, &m);
        return rc < 0 ? -errno : rc;
    }
    template <typename T>
    long ioc(unsigned long req, T *rec)
    {
        int rc = tvo_ioctl(fd, req, rec);
        return rc < 0 ? -errno : rc;
    }
    long create(uint32_t id, uint32_t n, uint32_t size)
    {
        tso_ioctl_buf_pool_create_msg m{id, n, size};
        return ioc(TSO_IOCTL_BUF_POOL_CREATE, &m);
    }
    long get(uint32_t id, int32_t timeout, tso_ioctl_get_buf_msg *out)
    {
        *out = tso_ioctl_get_buf_msg{};
        out->tso_id = id;
        out->timeoutms = timeout;
        return ioc(TSO_IOCTL_GET_BUF, out);
    }
    long commit(const tso_ioctl_get_buf_msg &g, uint32_t used, unsigned long req = TSO_IOCTL_COMMIT_BUF)
    {
        tso_ioctl_buf_msg m{g.tso_id, g.id, g.p_mem_ptr, g.max_size, used};
        return ioc(req, &m);
    }
    long config(uint32_t id, uint32_t evt, uint32_t pkt, uint32_t timed)
    {
        tso_ioctl_config_msg m{};
        m.tso_id = id;
        m.evt_id = evt;
        m.evt_map = TPPSS_I2TEVTMAP_TSO0;
        m.packet_size = pkt;
        m.timed_oe = timed;
        m.tso_ctrl_reg.to_en = 1;
        m.tso_ctrl_reg.timed_out = timed;
        return ioc(TSO_IOCTL_CONFIG, &m);
    }
    uint8_t *map(const tso_ioctl_get_buf_msg &g)
    {
        void *p = tvo_mmap(nullptr, g.max_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, g.p_mem_ptr);
        if (p == MAP_FAILED)
            return nullptr;
        maps.push_back({p, g.max_size});
        return static_cast<uint8_t *>(p);
    }
    std::string status(int id)
    {
        char path[32];
        snprintf(path, sizeof path, "/proc/tppss/tso%d", id);
        int f = tvo_open(path, O_RDONLY);
        if (f < 0)
            return "";
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = tvo_read(f, buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        tvo_close(f);
        return s;
    }
    /* the value after "<label>" in the status text */
    long stat_value(int id, const std::string &label)
    {
        std::string s = status(id);
        size_t p = s.find(label);
        if (p == std::string::npos)
            return -999999;
        p += label.size();
        while (p < s.size() && (s[p] == ' ' || s[p] == ':'))
            p++;
        return strtol(s.c_str() + p, nullptr, 0);
    }
    std::string state_of(int id)
    {
        std::string s = status(id);
        size_t p = s.find("state:");
        if (p == std::string::npos)
            return "";
        p += 6;
        while (s[p] == ' ')
            p++;
        return s.substr(p, s.find(' ', p) - p);
    }
    bool wait_state(int id, const std::string &want, int ms = 2000)
    {
        auto end = Clock::now() + milliseconds(ms);
        while (Clock::now() < end) {
            if (state_of(id) == want)
                return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return state_of(id) == want;
    }
    bool wait_packets(int port, unsigned long n, int ms)
    {
        auto end = Clock::now() + milliseconds(ms);
        struct tvo_tso_stats st{};
        while (Clock::now() < end) {
            tvo_tso_stats(port, &st);
            if (st.packets >= n)
                return true;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return false;
    }
    std::string record(int port)
    {
        return slurp(std::string(dir) + "/out/tso" + std::to_string(port) + ".ts");
    }
    std::vector<long long> record_times(int port)
    {
        std::ifstream f(std::string(dir) + "/out/tso" + std::to_string(port) + ".ts.times");
        std::vector<long long> t;
        long long pkt, us;
        while (f >> pkt >> us)
            t.push_back(us);
        return t;
    }

    /* Plays `slots` (slot bytes each) through instance 0 the way the user library does: buffers
     * of per_buf slots from a pool of nbufs, filled through their mappings and committed in
     * order; the start goes after the second commit. Returns when the port has sent them all. */
    bool play(const std::string &slots, uint32_t slot, uint32_t per_buf, uint32_t nbufs, bool timed,
              int pause_after = -1, int pause_ms = 0)
    {
        if (create(0, nbufs, per_buf * slot) != 0 || config(0, 14, slot, timed) != 0)
            return false;
        std::vector<uint8_t *> mem(nbufs, nullptr);
        size_t total = slots.size() / slot, off = 0;
        int commits = 0;
        while (off < slots.size()) {
            tso_ioctl_get_buf_msg g;
            if (get(0, 3000, &g) != 0) {
                ADD_FAILURE() << "no free buffer after " << commits << " commits\n" << status(0);
                return false;
            }
            if (!mem[g.id] && !(mem[g.id] = map(g)))
                return false;
            size_t n = std::min<size_t>(slots.size() - off, (size_t)per_buf * slot);
            memcpy(mem[g.id], slots.data() + off, n);
            if (commit(g, (uint32_t)n) != 0)
                return false;
            off += n;
            if (++commits == 2 && call(TSO_IOCTL_START, 0) != 0)
                return false;
            if (commits == pause_after) {
                /* the producer pauses: the port runs dry, and the buffers come back */
                if (!wait_packets(0, off / slot, 3000)) {
                    ADD_FAILURE() << "not sent before the pause\n" << status(0);
                    return false;
                }
                std::this_thread::sleep_for(milliseconds(pause_ms));
            }
        }
        if (commits < 2 && call(TSO_IOCTL_START, 0) != 0)
            return false;
        if (!wait_packets(0, total, 5000 + (int)(total / 2))) {
            struct tvo_tso_stats st;
            tvo_tso_stats(0, &st);
            ADD_FAILURE() << "sent " << st.packets << " of " << total << "\n" << status(0);
            return false;
        }
        return true;
    }
    /* The A and B counts and the option word of the ring's slots, as the status names them. */
    std::vector<edmacc_param> ring_sets()
    {
        std::vector<edmacc_param> v;
        for (int i = 0; i < 2; i++) {
            long slot = stat_value(0, "link[" + std::to_string(i) + "]:");
            edmacc_param p{};
            if (slot > 0) {
                edma_read_slot((unsigned)slot, &p);
                v.push_back(p);
            }
        }
        return v;
    }
    /* one slot of the ring sends whole packets of acnt x bcnt, completing to channel 46 */
    bool ring_has(unsigned acnt, unsigned bcnt)
    {
        for (const edmacc_param &p : ring_sets())
            if (p.a_b_cnt == (bcnt << 16 | acnt) && (p.opt & TCINTEN) && ((p.opt >> 12) & 0x3f) == 46 &&
                (p.opt & SYNCDIM) && !(p.opt & STATIC) && (p.src_dst_bidx >> 16) == acnt &&
                (p.src_dst_cidx >> 16) == 0)
                return true;
        return false;
    }
    void finish()
    {
        EXPECT_EQ(call(TSO_IOCTL_STOP, 0), 0);
        EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 0), 0);
    }

    int fd = -1;
    std::vector<std::pair<void *, size_t>> maps;
};

/* A transport packet with a counter in its payload. */
std::string packet(uint32_t n)
{
    std::string p(188, '\0');
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = (char)(0x10 | (n & 0x0f));
    for (size_t i = 4; i < 188; i++)
        p[i] = (char)((n * 7 + i) & 0xff);
    memcpy(&p[4], &n, 4);
    return p;
}

/* 192-byte slots: the 27 MHz stamp (30 bits, big-endian) before each packet. */
std::string stamped(const std::string &ts, uint32_t first, uint32_t step)
{
    std::string out;
    for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
        uint32_t st = (first + (uint32_t)(i / 188) * step) & 0x3FFFFFFFu;
        char h[4] = {(char)(st >> 24), (char)(st >> 16), (char)(st >> 8), (char)st};
        out.append(h, 4);
        out.append(ts, i, 188);
    }
    return out;
}

} // namespace

TEST_F(Tsemit, LoadRegistersMajor234AndMakesTheStatusEntries)
{
    EXPECT_EQ(kapi_dmesg_count("TSEMIT Init - debug mode is disabled"), 1);
    EXPECT_EQ(kapi_dmesg_count("TSEMIT:: registered module successfully!"), 1);
    EXPECT_TRUE(kapi_proc_exists("/proc/tppss/tso0"));
    EXPECT_TRUE(kapi_proc_exists("/proc/tppss/tso1"));
    EXPECT_EQ(threads_named("tsemit0"), 1);
    EXPECT_EQ(threads_named("tsemit1"), 1);
    /* reads give end of file, writes take nothing */
    char b[16];
    EXPECT_EQ(tvo_read(fd, b, sizeof b), 0);
    EXPECT_EQ(tvo_write(fd, b, sizeof b), 0);
    EXPECT_EQ(kapi_dmesg_count("tsemit_read: returning zero bytes"), 1);
    EXPECT_EQ(kapi_dmesg_count("tsemit_write: accepting zero bytes"), 1);
    /* the status entries are read-only */
    EXPECT_LT(tvo_open("/proc/tppss/tso0", O_RDWR), 0);
}

TEST_F(Tsemit, DispatchRefusesForeignAndUnknownRequests)
{
    struct Row {
        unsigned long req;
        void *arg;
        long rc;
        const char *log; /* expected line, or nullptr for none of the dispatch lines */
    };
    tso_ioctl_id_msg m{0};
    const Row rows[] = {
        {_IOC(_IOC_WRITE, 'j', 7, 4), &m, -EINVAL, nullptr},
        {_IOC(_IOC_WRITE, 'k', 11, 4), &m, -EINVAL, nullptr},
        {_IOC(_IOC_NONE, 'k', 0, 0), &m, -EINVAL, "ERROR: Invalid Ioctl cmd=6b00"},
        {_IOC(_IOC_WRITE, 'k', 7, 8), &m, -EINVAL, "ERROR: Invalid Ioctl cmd=40086b07"},
        {TSO_IOCTL_START, (void *)~0xfffUL, -EFAULT, "TSEMIT: Invalid Access Rights CMD=1074031367."},
        {TSO_IOCTL_GET_BUF, (void *)(~0UL - 8), -EFAULT, "Invalid Access Rights"},
    };
    for (const Row &r : rows) {
        kapi_dmesg_clear();
        int rc = tvo_ioctl(fd, r.req, r.arg);
        EXPECT_EQ(rc < 0 ? -errno : rc, r.rc) << std::hex << r.req;
        if (r.log)
            EXPECT_EQ(kapi_dmesg_count(r.log), 1) << r.log;
        else
            EXPECT_EQ(kapi_dmesg_count("Invalid"), 0) << std::hex << r.req;
    }
    /* a record that cannot be read in full is not performed */
    void *page = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap((char *)page + 4096, 4096);
    auto *edge = reinterpret_cast<tso_ioctl_buf_pool_create_msg *>((char *)page + 4096 - 8);
    edge->tso_id = 0;
    edge->num_bufs = 2;
    EXPECT_EQ(tvo_ioctl(fd, TSO_IOCTL_BUF_POOL_CREATE, edge), -1);
    EXPECT_EQ(errno, EFAULT);
    munmap(page, 4096);
    tso_ioctl_get_buf_msg g;
    EXPECT_EQ(get(0, 0, &g), TSO_IOCTL_STATUS_FREE_LIST_GET_FAILURE); /* still no pool */
}

TEST_F(Tsemit, InstanceTwoIsRefusedByEveryRequest)
{
    tso_ioctl_get_buf_msg g;
    EXPECT_EQ(create(2, 4, 4096), -2002);
    EXPECT_EQ(get(2, 0, &g), -2002);
    EXPECT_EQ(commit(g, 0), -2002);
    EXPECT_EQ(commit(g, 0, TSO_IOCTL_RELEASE_BUF), -2002);
    EXPECT_EQ(config(2, 14, 188, 0), -2002);
    for (unsigned long req : {TSO_IOCTL_BUF_POOL_DESTROY, TSO_IOCTL_RESET_BUFS, TSO_IOCTL_START, TSO_IOCTL_STOP,
                              TSO_IOCTL_TEARDOWN})
        EXPECT_EQ(call(req, 2), -2002) << std::hex << req;
}

TEST_F(Tsemit, PoolsAreMadeOnceAndBuffersGoInGetOrder)
{
    EXPECT_EQ(create(0, 3, 0), -EINVAL);
    ASSERT_EQ(create(0, 3, 3 * 4096), 0);
    EXPECT_EQ(kapi_dmesg_count("3 nodes were created"), 1);
    EXPECT_EQ(create(0, 3, 4096), TSO_IOCTL_STATUS_ERROR);

    tso_ioctl_get_buf_msg a, b, c, d;
    ASSERT_EQ(get(0, 0, &a), 0);
    ASSERT_EQ(get(0, 0, &b), 0);
    ASSERT_EQ(get(0, 0, &c), 0);
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(b.id, 1u);
    EXPECT_EQ(a.max_size, 3u * 4096);
    EXPECT_EQ(a.p_mem_ptr % 4096, 0u);
    EXPECT_EQ(get(0, 0, &d), TSO_IOCTL_STATUS_NO_BUFS);

    /* strictly in get order */
    EXPECT_EQ(commit(b, 100), TSO_IOCTL_STATUS_NODE_MISMATCH);
    tso_ioctl_get_buf_msg wrong = a;
    wrong.p_mem_ptr += 4096;
    EXPECT_EQ(commit(wrong, 100), TSO_IOCTL_STATUS_NODE_MISMATCH);
    EXPECT_EQ(commit(a, a.max_size + 1), -EINVAL); /* never past the buffer's end */
    EXPECT_EQ(commit(a, 100), 0);
    EXPECT_EQ(commit(b, 0, TSO_IOCTL_RELEASE_BUF), 0);
    EXPECT_EQ(stat_value(0, "Ready_list:\n        Status          NOT EMPTY (2002)\n        Valid:          1\n"
                            "        Num Items:"),
              1);
    EXPECT_EQ(call(TSO_IOCTL_RESET_BUFS, 0), 0); /* c back to free */
    EXPECT_EQ(commit(c, 1), TSO_IOCTL_STATUS_USER_LIST_PEEK_FAILURE);
    /* free now holds b then c */
    ASSERT_EQ(get(0, 0, &d), 0);
    EXPECT_EQ(d.id, b.id);

    EXPECT_EQ(call(TSO_IOCTL_BUF_POOL_DESTROY, 0), 0);
    EXPECT_EQ(get(0, 0, &d), TSO_IOCTL_STATUS_FREE_LIST_GET_FAILURE);
    EXPECT_EQ(call(TSO_IOCTL_RESET_BUFS, 0), -2009);
    EXPECT_EQ(create(0, 2, 4096), 0);
}

TEST_F(Tsemit, GetWaitsForAFreeBufferAndEndsOnTimeoutSignalOrRelease)
{
    ASSERT_EQ(create(0, 1, 4096), 0);
    tso_ioctl_get_buf_msg held, g;
    ASSERT_EQ(get(0, 0, &held), 0);

    auto t0 = Clock::now();
    EXPECT_EQ(get(0, 100, &g), TSO_IOCTL_STATUS_TIMEOUT);
    auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 400);

    /* a signal ends a wait without limit */
    std::atomic<task_struct *> task{nullptr};
    long rc = 99;
    std::thread waiter([&] {
        task = kapi_current();
        tso_ioctl_get_buf_msg w;
        rc = get(0, -1, &w);
        kapi_task_clear_signal(kapi_current());
    });
    while (!task)
        std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(50));
    kapi_task_signal(task);
    waiter.join();
    EXPECT_EQ(rc, TSO_IOCTL_STATUS_INTERRUPT);

    /* a release ends it with the buffer */
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(50));
        commit(held, 0, TSO_IOCTL_RELEASE_BUF);
    });
    t0 = Clock::now();
    EXPECT_EQ(get(0, 5000, &g), 0);
    EXPECT_LT(Clock::now() - t0, milliseconds(1000));
    EXPECT_EQ(g.id, held.id);
    releaser.join();

    /* a destroyed pool ends it too */
    std::thread destroyer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(call(TSO_IOCTL_BUF_POOL_DESTROY, 0), 0);
    });
    EXPECT_EQ(get(0, -1, &g), TSO_IOCTL_STATUS_FREE_LIST_GET_FAILURE);
    destroyer.join();
    EXPECT_EQ(kapi_dmesg_count("ERR[-2009 = LIST_NOT_VALID] Dequeue failure"), 1);
}

TEST_F(Tsemit, AGetWhoseRecordCannotReachTheCallerKeepsItsBuffer)
{
    ASSERT_EQ(create(0, 2, 4096), 0);
    tso_ioctl_get_buf_msg g;
    kapi_fault_inject("copy_to_user", 0, 1);
    EXPECT_EQ(get(0, 0, &g), -EFAULT);
    EXPECT_EQ(kapi_dmesg_count("TSEMIT: Error, only copied 20 bytes of 20 bytes."), 1);
    /* the buffer is free again, first in line, and the next get and commit work */
    ASSERT_EQ(get(0, 0, &g), 0);
    EXPECT_EQ(g.id, 0u);
    EXPECT_EQ(commit(g, 188), 0);
}

TEST_F(Tsemit, MappingsReachOnlyPoolBuffersAndKeepTheirMemory)
{
    ASSERT_EQ(create(0, 2, 4096 + 100), 0);
    tso_ioctl_get_buf_msg g;
    ASSERT_EQ(get(0, 0, &g), 0);
    /* outside any pool: refused */
    errno = 0;
    EXPECT_EQ(tvo_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0x9FFFF000), MAP_FAILED);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(tvo_mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, g.p_mem_ptr), MAP_FAILED);
    /* the buffer counts up to the end of its last page */
    void *p = tvo_mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, g.p_mem_ptr);
    ASSERT_NE(p, MAP_FAILED);
    memset(p, 0x5a, 4096 + 100);

    /* destroy while mapped: the memory stays until the last unmap */
    EXPECT_EQ(kapi_module_unload("tsemit"), -EBUSY);
    EXPECT_EQ(call(TSO_IOCTL_BUF_POOL_DESTROY, 0), 0);
    EXPECT_EQ(tso_buf_orphans(), 1);
    EXPECT_EQ(static_cast<uint8_t *>(p)[4096 + 99], 0x5a);
    ASSERT_EQ(create(0, 2, 4096 + 100), 0); /* new buffers do not reuse it */
    tso_ioctl_get_buf_msg h;
    ASSERT_EQ(get(0, 0, &h), 0);
    EXPECT_NE(h.p_mem_ptr, g.p_mem_ptr);
    EXPECT_EQ(tvo_munmap(p, 2 * 4096), 0);
    EXPECT_EQ(tso_buf_orphans(), 0);
}

TEST_F(Tsemit, StopAndTeardownAnswerByState)
{
    EXPECT_EQ(call(TSO_IOCTL_STOP, 0), -2010); /* never started */
    EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 0), -2010);
    /* GO without a pool: ERROR at the first poll; only a teardown leaves it */
    EXPECT_EQ(call(TSO_IOCTL_START, 1), 0);
    EXPECT_TRUE(wait_state(1, "ERROR"));
    EXPECT_EQ(call(TSO_IOCTL_STOP, 1), -2010);
    std::this_thread::sleep_for(milliseconds(150)); /* into its pause */
    auto t0 = Clock::now();
    EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 1), 0);
    EXPECT_LT(Clock::now() - t0, milliseconds(1500));
    EXPECT_EQ(state_of(1), "IDLE");
    EXPECT_GE(kapi_dmesg_count("what do we do here"), 1);
}

TEST_F(Tsemit, GoWithoutConfigurationOrChannelStartsNoTransfer)
{
    unsigned long transfers = kapi_edma_transfers();
    ASSERT_EQ(create(0, 4, 4096), 0);
    tso_ioctl_get_buf_msg g;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(get(0, 0, &g), 0);
        ASSERT_EQ(commit(g, 188 * 4), 0);
    }
    EXPECT_EQ(call(TSO_IOCTL_START, 0), 0); /* no configuration */
    EXPECT_TRUE(wait_state(0, "ERROR"));
    EXPECT_EQ(kapi_edma_channels_in_use(), 0);
    EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 0), 0);

    ASSERT_EQ(create(0, 4, 4096), 0);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(get(0, 0, &g), 0);
        ASSERT_EQ(commit(g, 188 * 4), 0);
    }
    ASSERT_EQ(config(0, 14, 188, 0), 0);
    kapi_fault_inject("edma_alloc_channel", 0, 1);
    EXPECT_EQ(call(TSO_IOCTL_START, 0), 0);
    EXPECT_TRUE(wait_state(0, "ERROR"));
    EXPECT_EQ(kapi_dmesg_count("dma alloc channel 46 error"), 1);
    EXPECT_EQ(kapi_edma_channels_in_use(), 0);
    EXPECT_EQ(kapi_edma_transfers(), transfers);
    EXPECT_EQ(stat_value(0, "Ready_list:\n        Status          NOT EMPTY (2002)\n        Valid:          1\n"
                            "        Num Items:"),
              2); /* kept for the teardown */
    EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 0), 0);
    EXPECT_EQ(config(0, 16, 188, 0), -EINVAL);
    EXPECT_EQ(config(0, 14, 0, 0), -EINVAL);
}

TEST_F(Tsemit, StatusTextOfAnInstanceNeverStarted)
{
    const std::string want = "TPPS_CORE1\n"
                             "    Thread Info:\n"
                             "        state:          IDLE (1)\n"
                             "        command:        NONE (0)\n"
                             "        last_error:     SUCCESS (0)\n"
                             "    Config Info:\n"
                             "        evt_id:         TPP0_SLICE0 (0)\n"
                             "        evt_map:        Default (0)\n"
                             "        pkt_size:       0\n"
                             "        timed_oe:       0\n"
                             "        timebase_reset: 0\n"
                             "    General Info:\n"
                             "        last_27mhz_count:    0 tics\n"
                             "        delta_27mhz     :    0 tics (0 usec)\n"
                             "                        :    2147483647/0 min/max tics\n"
                             "        last_stream_27mhz_count:    0 tics\n"
                             "        delta_stream    :    0 tics (0 usec)\n"
                             "        drift_27mhz:    0\n"
                             "    Fallback Timer Info:\n"
                             "        Period ms          : 0\n"
                             "        Period cnt         : 0\n"
                             "        Timebase reset cnt : 0\n"
                             "        Timer miss cnt     : 0\n"
                             "        Start time 27mhz   : 0/0\n"
                             "    DMA Info:\n"
                             "        DMA Ch     :    0\n"
                             "        DMA nlinks :    0\n"
                             "        DMA dst    :    0\n"
                             "        DMA intcnt :    0\n"
                             "        DMA ccerrcnt :    0\n"
                             "        DMA match/mismatch :    0/0\n"
                             "        DMA rl_urcnt:   0\n"
                             "        DMA rl_errcnt:  0\n"
                             "        link[0]:   0(0)\n"
                             "        link[1]:   0(0)\n"
                             "        src[0]:   NULL\n"
                             "        src[1]:   NULL\n"
                             "    Free_list:\n"
                             "        Status          LIST_NOT_VALID (-2009)\n"
                             "        Valid:          0\n"
                             "        Num Items:      0\n"
                             "    User_list:\n"
                             "        Status          LIST_NOT_VALID (-2009)\n"
                             "        Valid:          0\n"
                             "        Num Items:      0\n"
                             "    Ready_list:\n"
                             "        Status          LIST_NOT_VALID (-2009)\n"
                             "        Valid:          0\n"
                             "        Num Items:      0\n";
    ASSERT_TRUE(wait_state(1, "IDLE"));
    EXPECT_EQ(status(1), want);
    /* configured for TSO0: channel 46 toward 0x57200E00 */
    ASSERT_EQ(config(0, 14, 192, 1), 0);
    std::string s = status(0);
    EXPECT_NE(s.find("        evt_id:         TSO0 (14)\n        evt_map:        TSO0 (4)\n        pkt_size:       192\n"
                     "        timed_oe:       1\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("        DMA Ch     :    46\n        DMA nlinks :    0\n        DMA dst    :    57200e00\n"),
              std::string::npos)
        << s;
}

TEST_F(Tsemit, UnloadAndAFailedLoadEndTheInstanceThreads)
{
    ASSERT_EQ(create(0, 1, 4096), 0);
    tso_ioctl_get_buf_msg held, g;
    ASSERT_EQ(get(0, 0, &held), 0);
    long rc = 99;
    std::thread waiter([&] { rc = get(0, 300, &g); });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(kapi_module_unload("tsemit"), -EBUSY); /* the waiting caller holds the file */
    waiter.join();
    EXPECT_EQ(rc, TSO_IOCTL_STATUS_TIMEOUT);
    tvo_close(fd);
    fd = -1;
    ASSERT_EQ(kapi_module_unload("tsemit"), 0);
    EXPECT_EQ(kapi_dmesg_count("TSEMIT Exit"), 1);
    EXPECT_EQ(threads_named("tsemit0"), 0);
    EXPECT_EQ(threads_named("tsemit1"), 0);
    EXPECT_FALSE(kapi_proc_exists("/proc/tppss"));
    EXPECT_EQ(tso_buf_orphans(), 0);

    kapi_fault_inject("proc_create", 1, 1); /* the folder is made, the first entry is not */
    EXPECT_EQ(kapi_module_load("tsemit", nullptr), -ENOMEM);
    EXPECT_EQ(threads_named("tsemit0"), 0);
    EXPECT_EQ(threads_named("tsemit1"), 0);
    EXPECT_FALSE(kapi_proc_exists("/proc/tppss"));
    ASSERT_EQ(kapi_module_load("tsemit", "debug_enable=1"), 0);
    EXPECT_EQ(kapi_dmesg_count("TSEMIT Init - debug mode is enabled"), 1);
    fd = tvo_open("/dev/tsemit", O_RDWR);
    EXPECT_GE(fd, 0);
}

namespace {
std::string packets(uint32_t first, uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; i++)
        s += packet(first + i);
    return s;
}
} // namespace

TEST_F(Tsemit, PacketsOf188LeaveWholeAndInOrder)
{
    ASSERT_EQ(create(0, 4, 4096), 0);
    ASSERT_EQ(config(0, 14, 188, 0), 0);
    std::string a = packets(0, 6), b = packets(100, 3);
    tso_ioctl_get_buf_msg g;
    ASSERT_EQ(get(0, 0, &g), 0);
    uint8_t *m = map(g);
    ASSERT_NE(m, nullptr);
    memcpy(m, a.data(), a.size());
    ASSERT_EQ(commit(g, 1000), 0); /* 1000 bytes: five whole packets */
    ASSERT_EQ(call(TSO_IOCTL_START, 0), 0);
    std::this_thread::sleep_for(milliseconds(40));
    EXPECT_EQ(state_of(0), "STARTUP"); /* one buffer is not enough */
    ASSERT_EQ(get(0, 0, &g), 0);
    ASSERT_NE(m = map(g), nullptr);
    memcpy(m, b.data(), b.size());
    auto t0 = Clock::now();
    ASSERT_EQ(commit(g, (uint32_t)b.size()), 0);
    ASSERT_TRUE(wait_packets(0, 8, 2000));
    EXPECT_LT(Clock::now() - t0, milliseconds(200));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(record(0), a.substr(0, 5 * 188) + b);

    std::string s = status(0);
    EXPECT_NE(s.find("DMA Ch     :    46\n"), std::string::npos) << s;
    EXPECT_NE(s.find("DMA nlinks :    2\n"), std::string::npos) << s;
    EXPECT_NE(s.find("DMA dst    :    57200e00\n"), std::string::npos) << s;
    EXPECT_NE(s.find("DMA match/mismatch :    2/0\n"), std::string::npos) << s;
    EXPECT_NE(s.find("DMA rl_urcnt:   1\n"), std::string::npos) << s;
    EXPECT_TRUE(ring_has(4, 47)); /* 188 = 47 arrays of 4 bytes, one event each */
    EXPECT_EQ(stat_value(0, "Free_list:\n        Status          NOT EMPTY (2002)\n        Valid:          1\n"
                            "        Num Items:"),
              4);

    /* the block was set up for event 14 with 188-byte slots */
    std::vector<tvo_tppss_call> calls(64);
    calls.resize(std::min<size_t>(tvo_tppss_calls(calls.data(), calls.size()), calls.size()));
    auto has = [&](const char *name, std::vector<int> args) {
        for (auto &c : calls)
            if (!strcmp(c.name, name) && std::equal(args.begin(), args.end(), c.args))
                return true;
        return false;
    };
    EXPECT_TRUE(has("dma_evtctl", {14, 0}));
    EXPECT_TRUE(has("i2t_evtmap", {14, 4}));
    EXPECT_TRUE(has("i2t_evtctl", {14, 0, 1, 0, 0}));
    EXPECT_TRUE(has("toxctl", {0, 0, 0, 1}));

    finish();
    s = status(0);
    EXPECT_NE(s.find("DMA Ch     :    0\n        DMA nlinks :    0\n        DMA dst    :    0\n"), std::string::npos)
        << s;
    EXPECT_TRUE(has("i2t_evtctl", {14, 0, 1, 0, 0}));
    EXPECT_EQ(get(0, 0, &g), TSO_IOCTL_STATUS_FREE_LIST_GET_FAILURE); /* the pool went with the teardown */
}

TEST_F(Tsemit, StampedSlotsLeaveAtTheirStamps)
{
    /* 1 ms apart, the first 20 ms after the start (a muxer's preroll) */
    std::string slots = stamped(packets(0, 80), 20 * 27000, 27000);
    ASSERT_TRUE(play(slots, 192, 10, 4, true));
    EXPECT_EQ(record(0), packets(0, 80));
    std::vector<long long> t = record_times(0);
    ASSERT_EQ(t.size(), 80u);
    long long worst = 0, sum = 0;
    std::string late;
    for (size_t i = 1; i < t.size(); i++) {
        long long dev = (t[i] - t[0]) - (long long)i * 1000;
        if (std::llabs(dev) >= 1500)
            late += " " + std::to_string(i) + ":" + std::to_string(dev);
        worst = std::max(worst, std::llabs(dev));
        sum += std::llabs(dev);
    }
    EXPECT_TRUE(ring_has(64, 3)); /* 192 = 3 arrays of 64 bytes */
    EXPECT_LT(worst, 1500) << "mean " << sum / 79 << " late slots" << late << "\n" << status(0);
    std::vector<tvo_tppss_call> calls(64);
    size_t n = std::min<size_t>(tvo_tppss_calls(calls.data(), calls.size()), calls.size());
    bool flag192 = false;
    for (size_t i = 0; i < n; i++)
        flag192 |= !strcmp(calls[i].name, "i2t_evtctl") && calls[i].args[2] == 1 && calls[i].args[4] == 1;
    EXPECT_TRUE(flag192);
    finish();
}

TEST_F(Tsemit, AProducerPauseSendsEveryPacketOnceInOrder)
{
    /* three buffers, a pause that drains the ring, then the same buffers refilled */
    std::string all = packets(0, 4 * 9);
    ASSERT_TRUE(play(all, 188, 4, 3, false, 3, 60));
    std::this_thread::sleep_for(milliseconds(30)); /* nothing more may leave */
    EXPECT_EQ(record(0), all);
    std::string s = status(0);
    EXPECT_EQ(s.find("DMA rl_urcnt:   0\n"), std::string::npos) << s; /* it did run dry */
    EXPECT_NE(s.find("DMA rl_errcnt:  0\n"), std::string::npos) << s;
    finish();
}

TEST_F(Tsemit, DestroyWhileStreamingIsRefused)
{
    std::string all = packets(0, 16);
    ASSERT_TRUE(play(all, 188, 4, 4, false));
    EXPECT_EQ(call(TSO_IOCTL_BUF_POOL_DESTROY, 0), -EBUSY) << status(0);
    EXPECT_EQ(config(0, 15, 188, 0), -EBUSY); /* the transfer keeps its channel and window */
    EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 0), -2010); /* RUNNING */
    EXPECT_EQ(call(TSO_IOCTL_STOP, 0), 0);
    EXPECT_EQ(call(TSO_IOCTL_BUF_POOL_DESTROY, 0), 0);
    EXPECT_EQ(call(TSO_IOCTL_TEARDOWN, 0), 0);
    EXPECT_EQ(kapi_edma_channels_in_use(), 0);
}

struct FaultRow {
    const char *name;
    enum tvo_tso_fault kind;
    unsigned long at, arg;
    const char *evidence; /* the status label of the counter the fault moves */
};

class TsemitFault : public Tsemit, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(TsemitFault, TheRecordingStaysExact)
{
    const FaultRow &r = GetParam();
    tvo_tso_fault(0, r.kind, r.at, r.arg);
    /* 2 Mbit/s: a packet every 752 us, 400 ms in all */
    const uint32_t step = (uint32_t)(188ull * 8 * 27000000 / 2000000);
    std::string ts = packets(0, 530);
    ASSERT_TRUE(play(stamped(ts, 27000, step), 192, 20, 8, true));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(record(0), ts);
    /* the fault did happen: its counter moved (the host may add a restart of its own) */
    std::string s = status(0);
    size_t p = s.find(r.evidence);
    ASSERT_NE(p, std::string::npos) << s;
    p = s.find_first_of(r.kind == TVO_TSO_LOST_COMPLETION ? "/" : "0123456789", p + strlen(r.evidence));
    EXPECT_GE(strtol(s.c_str() + p + (s[p] == '/'), nullptr, 10), 1) << s;
    if (r.kind == TVO_TSO_STALL) { /* the restart left its stamps */
        EXPECT_NE(s.find("Last dma src  : 0x"), std::string::npos) << s;
    }
    finish();
}

INSTANTIATE_TEST_SUITE_P(
    Port, TsemitFault,
    ::testing::Values(FaultRow{"stall", TVO_TSO_STALL, 200, 10, "Timebase reset cnt :"},
                      FaultRow{"lost_completion", TVO_TSO_LOST_COMPLETION, 60, 0, "DMA match/mismatch :"},
                      FaultRow{"cc_error", TVO_TSO_CC_ERROR, 90, 0, "DMA ccerrcnt :"}),
    [](const ::testing::TestParamInfo<FaultRow> &i) { return std::string(i.param.name); });

/* A programme made by ffmpeg at a constant 2 Mbit/s, stamped into 192-byte slots at that rate,
 * played as the subtitle player plays: the port's recording is the input, and the slots leave
 * at their stamps, through a 10 ms stall of the port 200 ms in. */
TEST_F(Tsemit, AnFfmpegProgrammeAt2MbitsPlaysExactlyAtItsStamps)
{
    std::string in = std::string(dir) + "/in.ts";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                      "-f lavfi -i sine=frequency=1000 -t 1 -c:v mpeg2video -b:v 1200k -c:a mp2 -b:a 128k "
                      "-threads 1 -f mpegts -muxrate 2000000 " + in;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string ts = slurp(in);
    ASSERT_GT(ts.size(), 1000u * 188);
    ASSERT_EQ(ts.size() % 188, 0u);
    const size_t n = ts.size() / 188;
    const double step_us = 188.0 * 8 / 2.0; /* 752 us a packet */
    const uint32_t step = (uint32_t)(188ull * 8 * 27000000 / 2000000);

    tvo_tso_fault(0, TVO_TSO_STALL, 200, 10);
    ASSERT_TRUE(play(stamped(ts, 20 * 27000, step), 192, 32, 16, true));
    std::this_thread::sleep_for(milliseconds(20));
    std::string out = std::string(dir) + "/out/tso0.ts";
    EXPECT_EQ(system(("cmp -s " + in + " " + out).c_str()), 0) << "the recording differs from the input";

    std::string s = status(0);
    EXPECT_EQ(s.find("Timebase reset cnt : 0\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Last dma src  : 0x"), std::string::npos) << s;
    EXPECT_NE(s.find("Last 27mhz    : "), std::string::npos) << s;
    EXPECT_NE(s.find("Curr 27mhz    : "), std::string::npos) << s;

    /* departures against the stamps: jitter outside the stall, and the rate (least squares) */
    std::vector<long long> t = record_times(0);
    ASSERT_EQ(t.size(), n);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    long long worst = 0, worst_stall = 0;
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
        double ideal = i * step_us;
        long long dev = (long long)((double)(t[i] - t[0]) - ideal);
        bool near_stall = ideal >= 170000 && ideal < 230000;
        if (near_stall) {
            worst_stall = std::max(worst_stall, std::llabs(dev));
            continue;
        }
        worst = std::max(worst, std::llabs(dev));
        sx += (double)i;
        sy += (double)(t[i] - t[0]);
        sxx += (double)i * i;
        sxy += (double)i * (t[i] - t[0]);
        m++;
    }
    double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    double ppm = (slope / step_us - 1) * 1e6;
    printf("2 Mbit/s playback: %zu packets, departure jitter %lld us at most (%lld us around the stall), "
           "rate error %.1f ppm\n", n, worst, worst_stall, ppm);
    EXPECT_LT(worst, 1500);
    EXPECT_LT(std::fabs(ppm), 1000.0);
    finish();
}
