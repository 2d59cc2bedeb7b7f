/* A simulated board for end-to-end runs of the splicer program: a temporary root with the
 * configuration files and the board description, the program started on it, the input scripted
 * through the input's control file, and readers of what went to air and of the keepalives.
 * The tests run in an IPC namespace of their own (IPCNS) and play the outside daemons there. */
#ifndef SPLICER_E2E_BOARD_H
#define SPLICER_E2E_BOARD_H

#include "tvo_frame_stamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

inline uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

template <typename F>
bool wait_for(F cond, unsigned ms)
{
    uint64_t end = now_ms() + ms;
    while (!cond()) {
        if (now_ms() > end)
            return false;
        usleep(10 * 1000);
    }
    return true;
}

inline bool contains(const std::string &s, const char *what)
{
    return s.find(what) != std::string::npos;
}

inline std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* The reader of a system queue, as the outside program would create it, read on a thread. */
class QueueReader {
public:
    QueueReader(const char *name, long maxmsg, long size) : name_(name)
    {
        mq_unlink(name);
        struct mq_attr a;
        memset(&a, 0, sizeof a);
        a.mq_maxmsg = maxmsg;
        a.mq_msgsize = size;
        q_ = mq_open(name, O_RDONLY | O_CREAT | O_NONBLOCK, 0666, &a);
        EXPECT_NE(q_, (mqd_t)-1) << name << ": " << strerror(errno);
        size_ = (size_t)size;
        thread_ = std::thread([this] { Loop(); });
    }
    ~QueueReader()
    {
        stop_ = true;
        thread_.join();
        mq_close(q_);
        mq_unlink(name_.c_str());
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(lock_);
        return texts_;
    }
    bool WaitFor(const std::string &text, unsigned ms)
    {
        return wait_for(
            [&] {
                for (const std::string &t : Texts())
                    if (t == text)
                        return true;
                return false;
            },
            ms);
    }

private:
    void Loop()
    {
        std::vector<char> buf(size_ + 1);
        while (!stop_) {
            ssize_t n = mq_receive(q_, buf.data(), size_, nullptr);
            if (n > 0) {
                buf[(size_t)n] = '\0';
                std::lock_guard<std::mutex> g(lock_);
                texts_.emplace_back(buf.data());
            } else {
                usleep(2000);
            }
        }
    }

    std::string name_;
    mqd_t q_;
    size_t size_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> texts_;
    std::thread thread_;
};

/* One vsync of the recording. */
struct Shown {
    uint64_t ms;
    bool repeat;
    long number; /* the stamp, -1 black, -2 anything else */
};

struct Mode {
    const char *name; /* splicer_input_mode, and the board's sdi_in */
    int width, height;
    double frame_ms;  /* true frame period on the wire */
};

class Board {
public:
    explicit Board(const Mode &mode) : mode_(mode)
    {
        char t[] = "/dev/shm/tvo_splicer_e2e_XXXXXX";
        if (!mkdtemp(t))
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        root = t;
        for (const char *d : {"/etc", "/.board", "/out", "/tmp", "/media", "/rescue"})
            mkdir((root + d).c_str(), 0755);
        record = root + "/out/air.yuv";
        capture_log = root + "/out/capture.log";
        config["splicer_frame_delay"] = "12";
        config["splicer_audio_on"] = "0";
        config["splicer_input_mode"] = mode.name;
        config["splicer_output_mode"] = mode.name;
        config["splicer_input_iface"] = "HD-SDI";
        config["splicer_output_iface"] = "HD-SDI";
        config["splicer_player3_config_file"] = "/etc/player3.conf";
        config["splicer_trigger_config_file"] = "/etc/trigger.conf";
        /* trigger detection's settings as the box has them, tracking off */
        trigger["audio_sampling_rate"] = "48000";
        trigger["afp_version_filename"] = "/etc/version_afp_gen";
        trigger["afp_tracking_enabled"] = "0";
        config["relay"] = "1";
        config["relay_vloop_normal_state"] = "11";
        config["relay_vloop_timeout_state"] = "12";
        config["relay_splicer_fatal_state"] = "13";
        sdi_in = mode.name;
    }
    ~Board()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!root.empty() && !getenv("TVO_E2E_KEEP"))
            (void)system(("rm -rf '" + root + "'").c_str());
    }

    void Write()
    {
        std::ofstream c(root + "/etc/splicer.conf");
        for (auto &kv : config)
            c << kv.first << "=" << kv.second << "\n";
        /* the media player engine's settings as the box has them: one video and one stereo MPEG
         * audio track of ads made at the output's format */
        std::ofstream p(root + "/etc/player3.conf");
        const std::string format = player_format();
        p << "vid_out_format=" << format << "\nvid_in_format=" << format << "\nnum_v4l2_frames=40\n"
          << "vid_pid=480\naud_type=stereo\nnum_output_aud_channels=2\naud_pids=481\ndec_type=2\n"
          << "auddec_frame_size=1152\nac3_enabled=0\npreload_size_in_ms=480\n"
          << "num_vid_tsout_bufs=8\nvid_tsout_bufsize=524288\nnum_viddec_out_sc_inp_buf=6\n"
          << "num_aud_tsout_bufs=8\naud_tsout_bufsize=8192\n"
          << "avfiles_path=" << root << "/media\nrescue_files_path=" << root << "/rescue\n"
          << "rescue_for_missing_ads=0\n" << player_extra;
        std::ofstream t(root + "/etc/trigger.conf");
        for (auto &kv : trigger)
            t << kv.first << "=" << kv.second << "\n";
        std::ofstream(root + "/etc/version_afp_gen") << afp_version;
        std::ofstream d(root + "/etc/dvb.cfg");
        d << "# no subtitles\n";
        std::ofstream b(root + "/.board/board.conf");
        b << "sdi_in=" << sdi_in << "\ndisplay_record=" << record << "\ncapture_log=" << capture_log << "\n"
          << board_extra;
    }

    /* Starts `splicer /etc/splicer.conf` (or with the arguments given) on the board. */
    void Start(std::vector<std::string> args = {"/etc/splicer.conf"})
    {
        Write();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setenv("TVO_ROOT", root.c_str(), 1);
            for (auto &kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            int out = open((root + "/out/stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open((root + "/out/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(SPLICER_BIN));
            for (std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(SPLICER_BIN, argv.data());
            _exit(127);
        }
    }

    void Signal(int sig) { kill(pid_, sig); }
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = st;
            pid_ = -1;
            return false;
        }
        return true;
    }
    /* Waits for the program to end; its wait status, or -1 on time-out (it is killed then). */
    int Wait(unsigned ms)
    {
        if (pid_ <= 0)
            return status_;
        if (!wait_for([&] { return !Running(); }, ms)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        return status_;
    }

    /* A line for the input's control file (tvo_sdi_input.h). */
    void Input(const std::string &line)
    {
        std::ofstream f(root + "/.board/sdi_input.ctl", std::ios::app);
        f << line << "\n";
    }

    std::string Stderr() { return read_file(root + "/out/stderr.log"); }
    std::string Stdout() { return read_file(root + "/out/stdout.log"); }

    /* Vsyncs recorded so far. */
    size_t VsyncCount()
    {
        std::ifstream t(record + ".times");
        size_t n = 0;
        std::string line;
        while (std::getline(t, line))
            n++;
        return n;
    }

    std::vector<Shown> Recording()
    {
        std::vector<Shown> out;
        std::ifstream t(record + ".times");
        FILE *f = fopen(record.c_str(), "rb");
        size_t frame = (size_t)mode_.width * (size_t)mode_.height * 2;
        std::vector<uint8_t> head((size_t)mode_.width * 2);
        unsigned long long ms;
        unsigned seq;
        int rep;
        for (size_t i = 0; f && (t >> ms >> seq >> rep); i++) {
            if (fseeko(f, (off_t)(i * frame), SEEK_SET) != 0 || fread(head.data(), 1, head.size(), f) != head.size())
                break;
            Shown s{ms, rep != 0, -2};
            uint32_t n;
            if (tvo_frame_stamp_read(head.data(), head.size(), mode_.width, 0, &n))
                s.number = n;
            else if (head[0] == 0x00 && head[1] == 0x7F)
                s.number = -1;
            out.push_back(s);
        }
        if (f)
            fclose(f);
        return out;
    }

    /* Programme number -> monotonic ms at which the capture delivered it. */
    std::map<long, double> Captures()
    {
        std::map<long, double> out;
        std::ifstream f(capture_log);
        unsigned long long us;
        long n;
        while (f >> us >> n)
            out[n] = (double)us / 1000.0;
        return out;
    }

    std::string root;
    std::string record;
    std::string capture_log;
    std::string sdi_in;
    std::string board_extra; /* more lines of the board description */
    std::string player_extra; /* more lines of the engine's settings */
    std::map<std::string, std::string> config;
    std::map<std::string, std::string> trigger; /* /etc/trigger.conf */
    std::string afp_version = "ROVA_AFP_SIG_2.1\n"; /* the signatures' version, line end included */
    std::map<std::string, std::string> env; /* more environment of the program */

private:
    /* The engine names the standard-definition formats with their field rate. */
    std::string player_format() const
    {
        const std::string m = mode_.name;
        if (m == "576i")
            return "576i50";
        if (m == "480i")
            return "480i60";
        return m;
    }

    Mode mode_;
    pid_t pid_ = -1;
    int status_ = -1;
};

/* Frame `index` of a recording as ffmpeg reads raw YUYV: its luma plane, and a PNG of it
 * written beside the recording. False when ffmpeg fails or is missing. */
inline bool ffmpeg_luma(const std::string &record, int w, int h, int index, std::vector<uint8_t> *luma)
{
    std::string gray = record + ".frame.gray";
    std::string png = record + ".frame.png";
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s " << w << "x" << h << " -i '" << record
        << "' -vf 'select=eq(n\\," << index << ")' -frames:v 1 -f rawvideo -pix_fmt gray '" << gray << "'"
        << " && ffmpeg -v error -y -f rawvideo -pix_fmt gray -s " << w << "x" << h << " -i '" << gray << "' '"
        << png << "'";
    if (system(cmd.str().c_str()) != 0)
        return false;
    std::string data = read_file(gray);
    struct stat st;
    if (data.size() != (size_t)w * (size_t)h || stat(png.c_str(), &st) != 0 || st.st_size == 0)
        return false;
    luma->assign(data.begin(), data.end());
    return true;
}

/* Delay of each numbered frame from its capture to its first vsync on air, in frames. */
inline std::vector<double> delays_in_frames(const std::vector<Shown> &shown, const std::map<long, double> &cap,
                                            double frame_ms, size_t from = 0, size_t to = (size_t)-1)
{
    std::vector<double> out;
    long last = -10;
    for (size_t i = from; i < shown.size() && i < to; i++) {
        const Shown &s = shown[i];
        if (s.number < 0 || s.number == last)
            continue;
        last = s.number;
        auto it = cap.find(s.number);
        if (it != cap.end())
            out.push_back(((double)s.ms - it->second) / frame_ms);
    }
    return out;
}

} // namespace e2e

#endif
