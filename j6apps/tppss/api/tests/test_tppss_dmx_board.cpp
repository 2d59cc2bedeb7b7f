/* The input half of the TS device user library on the simulated board: the demultiplexer kit's
 * input port plays a 2 Mbit/s TS made by ffmpeg, or, in loopback, what TS output 0 sends, and
 * what the filters yield is checked against the file with tools of their own. */
#include "tppss_filter.h"
#include "tsemit_ioctl.h"
#include "tvo_dev.h"
#include "tvo_tppss.h"
#include "tvo_tppss_dmx.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class DmxBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        snprintf(dir_, sizeof dir_, "/dev/shm/tvo_dmx_XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        in_ = std::string(dir_) + "/in.ts";
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                          "-f lavfi -i sine=frequency=1000 -t 2 -c:v mpeg2video -b:v 1000k -c:a ac3 -b:a 128k "
                          "-threads 1 -f mpegts -muxrate 2000000 -mpegts_flags system_b " + in_;
        ASSERT_EQ(system(cmd.c_str()), 0);
        /* PIDs as ffprobe reports them */
        std::string s = run("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 " + in_);
        char codec[32];
        unsigned id;
        for (const char *p = s.c_str(); sscanf(p, "%31[^,],%x", codec, &id) == 2;) {
            if (std::string(codec) == "ac3")
                audio_pid_ = id;
            const char *nl = strchr(p, '\n');
            if (!nl)
                break;
            p = nl + 1;
        }
        s = run("ffprobe -v error -show_programs -show_entries program=pmt_pid -of csv=p=0 " + in_);
        pmt_pid_ = (unsigned)strtoul(s.c_str(), nullptr, 10);
    }
    static void TearDownTestSuite() { (void)system((std::string("rm -rf ") + dir_).c_str()); }

    void SetUp() override
    {
        ASSERT_GT(audio_pid_, 0u);
        ASSERT_GT(pmt_pid_, 0u);
        ts_ = slurp(in_);
        ASSERT_GT(ts_.size(), 1000u * 188);
        ASSERT_EQ(tvo_dmx_register(), -EEXIST) << "registered at the board's start-up";
        tvo_dmx_reset();
        tvo_dmx_set_input(in_.c_str());
    }
    void TearDown() override
    {
        for (tppss_fid &f : fids)
            EXPECT_EQ(tppss_tpp_filter_unregister(&f), 0);
        tvo_dmx_reset();
    }
    void init(loopback_mode lb)
    {
        tppss_init_spec is{TPPSS_MODE_NORMAL, lb};
        testing::internal::CaptureStdout();
        ASSERT_EQ(tppss_init(&is), 0);
        testing::internal::GetCapturedStdout();
    }
    tppss_fid add(tppss_filter_spec s)
    {
        tppss_fid f = nullptr;
        EXPECT_EQ(tppss_tpp_filter_register(&s, &f), 0);
        EXPECT_EQ(tppss_tpp_filter_start(&f), 0);
        fids.push_back(f);
        return f;
    }
    /* The ASI receiver's filter: all packets of port 0 in 8 buffers of 1000 stamped slots. */
    static tppss_filter_spec ddr_spec()
    {
        tppss_filter_spec s{};
        s.iport = TPPSS_EXT_PORT_0;
        s.oport = TPPSS_ON_MEM;
        s.mode = TPPSS_MODE_DDR;
        s.data_type = TPPSS_DT_TS;
        s.n_pids = 1;
        s.pid[0] = 0;
        s.type = TPPSS_FT_TS1;
        s.info.content_type = TPPSS_FPT_PT_UNKNOWN;
        s.num_bufs = 8;
        s.buf_size = 192000;
        return s;
    }
    static tppss_filter_spec pid_spec(tppss_filter_type type, uint32_t pid, tppss_psi_tid tid = TPPSS_TID_PAT)
    {
        tppss_filter_spec s{};
        s.iport = TPPSS_EXT_PORT_0;
        s.oport = TPPSS_ON_MEM;
        s.n_pids = 1;
        s.pid[0] = pid;
        s.type = type;
        s.info.psi.tid = tid;
        s.num_bufs = 64; /* a section a buffer: room for 6 s of tables */
        s.buf_size = 188 * 64;
        return s;
    }
    /* Takes every filled buffer of the filters until `done` holds and the filters have been
     * quiet past their hand-over, then tears them down and takes the rest up to the teardown. */
    void drain(const std::vector<tppss_fid> &fs, std::vector<std::vector<std::string>> *out,
               const std::function<bool()> &done, int limit_ms = 20000)
    {
        out->assign(fs.size(), {});
        auto end = Clock::now() + milliseconds(limit_ms);
        auto quiet_since = Clock::now();
        bool finishing = false;
        std::vector<bool> torn(fs.size(), false);
        for (;;) {
            bool any = false;
            for (size_t i = 0; i < fs.size(); i++) {
                if (torn[i])
                    continue;
                tppss_fid f = fs[i];
                user_tpp_buf bi;
                int rc;
                while ((rc = tppss_tpp_filter_get_buf(&f, &bi, 0)) == 0) {
                    (*out)[i].emplace_back(static_cast<const char *>(bi.mem_ptr), bi.used_size);
                    EXPECT_EQ(tppss_tpp_filter_release_buf(&f, &bi, 0), 0);
                    any = true;
                }
                if (rc == TPPSS_API_TEARDOWN_COMPLETE)
                    torn[i] = true;
                else
                    ASSERT_EQ(rc, TPPSS_API_WARN_NO_BUF);
            }
            if (std::all_of(torn.begin(), torn.end(), [](bool t) { return t; }))
                return;
            if (any)
                quiet_since = Clock::now();
            if (!finishing && done() && Clock::now() - quiet_since > milliseconds(100)) {
                finishing = true;
                for (tppss_fid f : fs) {
                    EXPECT_EQ(tppss_tpp_filter_stop(&f), 0);
                    EXPECT_EQ(tppss_tpp_filter_teardown(&f), 0);
                }
            }
            ASSERT_LT(Clock::now(), end) << "the filters never finished";
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    static bool file_played()
    {
        struct tvo_dmx_counts c;
        tvo_dmx_counts(&c);
        return c.playing == 0;
    }
    /* python3 as an independent PID filter of a TS file */
    static std::string python_pid_filter(const std::string &path, unsigned pid)
    {
        std::string out = path + "." + std::to_string(pid);
        std::string cmd = "/usr/bin/python3 -c \"import sys\nd=open(sys.argv[1],'rb').read()\n"
                          "p=int(sys.argv[2])\nopen(sys.argv[3],'wb').write(b''.join(d[i:i+188] for i in "
                          "range(0,len(d),188) if ((d[i+1]&31)<<8|d[i+2])==p))\" " +
                          path + " " + std::to_string(pid) + " " + out;
        if (system(cmd.c_str()) != 0)
            return "";
        return slurp(out);
    }
    static std::string strip_stamps(const std::string &slots, std::vector<uint32_t> *stamps)
    {
        std::string ts;
        for (size_t i = 0; i + 192 <= slots.size(); i += 192) {
            const uint8_t *s = reinterpret_cast<const uint8_t *>(slots.data() + i);
            stamps->push_back((uint32_t)s[0] << 24 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 8 | s[3]);
            ts.append(slots, i + 4, 188);
        }
        return ts;
    }

    static char dir_[40];
    static std::string in_;
    static unsigned audio_pid_, pmt_pid_;
    std::string ts_;
    std::vector<tppss_fid> fids;
};

char DmxBoard::dir_[40];
std::string DmxBoard::in_;
unsigned DmxBoard::audio_pid_, DmxBoard::pmt_pid_;

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &b : v)
        s += b;
    return s;
}

TEST_F(DmxBoard, AnAllPassDdrFilterYieldsTheFileWithArrivalStamps)
{
    init(TPPSS_NO_LOOPBACK);
    tppss_fid f = add(ddr_spec());
    ASSERT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_0), 0);
    std::vector<std::vector<std::string>> out;
    drain({f}, &out, file_played);
    for (const std::string &b : out[0]) {
        EXPECT_EQ(b.size() % 192, 0u);
        EXPECT_LE(b.size(), 192000u);
    }
    std::vector<uint32_t> st;
    std::string got = strip_stamps(joined(out[0]), &st);
    EXPECT_TRUE(got == ts_) << "got " << got.size() << " bytes of " << ts_.size();
    struct tvo_dmx_counts c;
    tvo_dmx_counts(&c);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(tvo_dmx_framer_counter(0, 0), ts_.size() / 188);
    /* arrival at the PCR rate: 2 Mbit/s is 20304 ticks of 27 MHz a packet */
    ASSERT_GT(st.size(), 2u);
    for (size_t i = 1; i < st.size(); i++)
        ASSERT_GT((int32_t)(st[i] - st[i - 1]), 0) << i;
    double step = (double)(uint32_t)(st.back() - st.front()) / (double)(st.size() - 1);
    EXPECT_NEAR(step, 20304.0, 20.3);
}

TEST_F(DmxBoard, RecordSetAndPsiFiltersYieldTheirPidsAndTables)
{
    init(TPPSS_NO_LOOPBACK);
    tppss_fid rs = add(pid_spec(TPPSS_FT_TS0, audio_pid_));
    tppss_fid pat = add(pid_spec(TPPSS_FT_PSI, 0, TPPSS_TID_PAT));
    tppss_fid pmt = add(pid_spec(TPPSS_FT_PSI, pmt_pid_, TPPSS_TID_PMT));
    ASSERT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_0), 0);
    std::vector<std::vector<std::string>> out;
    drain({rs, pat, pmt}, &out, file_played);

    std::string want = python_pid_filter(in_, audio_pid_);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(joined(out[0]) == want) << "record set " << joined(out[0]).size() << " bytes, python " << want.size();

    size_t pat_packets = python_pid_filter(in_, 0).size() / 188;
    size_t pmt_packets = python_pid_filter(in_, pmt_pid_).size() / 188;
    EXPECT_EQ(out[1].size(), pat_packets);
    EXPECT_EQ(out[2].size(), pmt_packets);
    const uint8_t want_tid[] = {0, 0x00, 0x02}; /* by filter: -, PAT, PMT */
    for (int k = 1; k <= 2; k++)
        for (const std::string &sec : out[k]) {
            ASSERT_GE(sec.size(), 12u);
            const uint8_t *p = reinterpret_cast<const uint8_t *>(sec.data());
            EXPECT_EQ(p[0], want_tid[k]);
            EXPECT_EQ(sec.size(), 3u + (((p[1] & 0x0F) << 8) | p[2]));
            boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> crc;
            crc.process_bytes(p, sec.size() - 4);
            const uint8_t *c = p + sec.size() - 4;
            EXPECT_EQ(crc.checksum(), (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3]);
        }
    /* the PAT names the PMT that ffprobe reports */
    ASSERT_FALSE(out[1].empty());
    const uint8_t *p = reinterpret_cast<const uint8_t *>(out[1][0].data());
    EXPECT_EQ((unsigned)((p[10] & 0x1F) << 8 | p[11]), pmt_pid_);
}

TEST_F(DmxBoard, PesFiltersTakeTheirRequestsAndDeliverNothing)
{
    init(TPPSS_NO_LOOPBACK);
    tppss_fid pes = add(pid_spec(TPPSS_FT_PES, audio_pid_));
    ASSERT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_0), 0);
    std::vector<std::vector<std::string>> out;
    drain({pes}, &out, file_played);
    EXPECT_TRUE(out[0].empty());
}

/* Without a file of its own the input plays the one the board description names. */
TEST_F(DmxBoard, TheInputPlaysTheFileTheBoardDescriptionNames)
{
    std::string conf = std::string(dir_) + "/board.conf";
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "# the ASI input\ntppss_in=%s\n", in_.c_str());
    fclose(f);
    setenv("TVO_BOARD_CONF", conf.c_str(), 1);
    tvo_dmx_set_input(nullptr);
    init(TPPSS_NO_LOOPBACK);
    tppss_fid pat = add(pid_spec(TPPSS_FT_TS0, 0));
    ASSERT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_0), 0);
    std::vector<std::vector<std::string>> out;
    drain({pat}, &out, file_played);
    unsetenv("TVO_BOARD_CONF");
    EXPECT_TRUE(joined(out[0]) == python_pid_filter(in_, 0));
    tppss_cnt_64 c{};
    EXPECT_EQ(tppss_tpp_read_framer_counter(TPPSS_EXT_PORT_0, 0, &c), 0);
    EXPECT_EQ(c.lsb, ts_.size() / 188);
}

/* Loopback: what TS output 0 sends comes back in on port 0. */
TEST_F(DmxBoard, InLoopbackAFilterReceivesWhatTsOutput0Sent)
{
    init(TPPSS_LOOP_TSOUT_TO_TSIN);
    ASSERT_EQ(tvo_dmx_reg(0x18), 0xAA03u);
    tppss_fid f = add(ddr_spec());
    ASSERT_EQ(tppss_tpp_start(TPPSS_EXT_PORT_0), 0);

    std::string rec = std::string(dir_) + "/tso0.ts";
    unlink(rec.c_str());
    tvo_tso_reset(0);
    tvo_tso_set_record(0, rec.c_str());
    int fd = tvo_open("/dev/tsemit", O_RDWR);
    ASSERT_GE(fd, 0);
    const uint32_t per_buf = 64, nbufs = 8;
    tso_ioctl_buf_pool_create_msg pc{0, nbufs, per_buf * 188};
    ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_BUF_POOL_CREATE, &pc), 0);
    tso_ioctl_config_msg cfg{};
    cfg.tso_id = 0;
    cfg.evt_id = 14;
    cfg.evt_map = TPPSS_I2TEVTMAP_TSO0;
    cfg.packet_size = 188;
    cfg.tso_ctrl_reg.to_en = 1;
    ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_CONFIG, &cfg), 0);
    std::vector<std::pair<void *, size_t>> maps(nbufs, {nullptr, 0});
    size_t off = 0;
    int commits = 0;
    while (off < ts_.size()) {
        tso_ioctl_get_buf_msg g{};
        g.tso_id = 0;
        g.timeoutms = 3000;
        ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_GET_BUF, &g), 0);
        if (!maps[g.id].first) {
            void *p = tvo_mmap(nullptr, g.max_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, g.p_mem_ptr);
            ASSERT_NE(p, MAP_FAILED);
            maps[g.id] = {p, g.max_size};
        }
        size_t n = std::min<size_t>(ts_.size() - off, per_buf * 188);
        memcpy(maps[g.id].first, ts_.data() + off, n);
        tso_ioctl_buf_msg m{0, g.id, g.p_mem_ptr, g.max_size, (uint32_t)n};
        ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_COMMIT_BUF, &m), 0);
        off += n;
        if (++commits == 2) {
            tso_ioctl_id_msg s{0};
            ASSERT_EQ(tvo_ioctl(fd, TSO_IOCTL_START, &s), 0);
        }
    }
    auto sent = [&] {
        struct tvo_tso_stats st;
        tvo_tso_stats(0, &st);
        return st.packets >= ts_.size() / 188;
    };
    std::vector<std::vector<std::string>> out;
    drain({f}, &out, sent);
    tso_ioctl_id_msg s{0};
    EXPECT_EQ(tvo_ioctl(fd, TSO_IOCTL_STOP, &s), 0);
    EXPECT_EQ(tvo_ioctl(fd, TSO_IOCTL_TEARDOWN, &s), 0);
    for (auto &m : maps)
        if (m.first)
            tvo_munmap(m.first, m.second);
    tvo_close(fd);
    tvo_tso_set_record(0, nullptr);

    std::vector<uint32_t> st;
    std::string got = strip_stamps(joined(out[0]), &st);
    std::string sent_ts = slurp(rec);
    EXPECT_EQ(sent_ts.size(), ts_.size());
    EXPECT_TRUE(got == sent_ts) << "got " << got.size() << " bytes, the port sent " << sent_ts.size();
    EXPECT_TRUE(got == ts_);
    for (size_t i = 1; i < st.size(); i++)
        ASSERT_GE((int32_t)(st[i] - st[i - 1]), 0) << i;
}

} // namespace
