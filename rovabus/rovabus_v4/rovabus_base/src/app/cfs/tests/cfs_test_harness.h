/* Test harness of rbus_cfs: a board folder with its configuration, zip segments made with the
 * zip tool, and a running rbus_cfs fed through its path-notification FIFO. */
#ifndef CFS_TEST_HARNESS_H
#define CFS_TEST_HARNESS_H

#include "utils/binf42d.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cfs_test {

using rbus_test::read_file;
using rbus_test::write_file;

/* Runs a tool as an argument list; its exit status (-1 when it did not exit). */
inline int run(const std::vector<std::string> &args, const std::string &out_file = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!out_file.empty()) {
            int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
        }
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string md5_of(const std::string &path)
{
    std::string out = path + ".md5out";
    EXPECT_EQ(run({"md5sum", path}, out), 0);
    std::string text = read_file(out);
    unlink(out.c_str());
    return text.substr(0, 32);
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> lines;
    std::string text = read_file(path), cur;
    for (char ch : text) {
        if (ch == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

inline int count_containing(const std::vector<std::string> &lines, const std::string &needle)
{
    int n = 0;
    for (auto &l : lines)
        n += l.find(needle) != std::string::npos;
    return n;
}

inline std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &ch : s)
        ch = static_cast<char>(gen() & 0xff);
    return s;
}

/* A board folder: root of the session folders, outcome files, pool, tracker, FIFO. */
struct Board {
    rbus_test::TempDir dir;
    std::string root = dir / "root";
    std::string fifo = dir / "notf.fifo";
    std::string fail = dir / "fail.txt";
    std::string over = dir / "over.txt";
    std::string cancel = dir / "cancel.txt";
    std::string pool = dir / "sessions.pool";
    std::string tracker = dir / "tracker.txt";
    std::string dest = dir / "dest";
    std::string work = dir / "cwd";
    std::string stage = dir / "stage";
    std::string log = dir / "cfs.log";
    std::map<std::string, std::string> env;
    int stage_count = 0;
    /* When set, rbus_cfs runs in a mount namespace of its own whose {root}/hold is a tmpfs of
     * this many bytes: a small disk for the hold folders (see can_give_small_hold_disk). */
    size_t hold_disk_bytes = 0;

    Board()
    {
        mkdir(root.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        mkdir(stage.c_str(), 0755);
        write_file(pool, "");
        env = {
            {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", fifo},
            {"ROVABUS_ROVA_CFS_C_TERM_MSG", "__TERMINATE__"},
            {"ROVABUS_ROVA_CFS_C_ROOT_FOLDER", root},
            {"ROVABUS_ROVA_CFS_C_FAIL_PATH", fail},
            {"ROVABUS_ROVA_CFS_C_OVER_PATH", over},
            {"ROVABUS_ROVA_CFS_C_CANCEL_PATH", cancel},
            {"ROVABUS_ROVA_CFS_C_QNC_2_ROVA_XFER_DELAY", "10"},
            {"ROVABUS_ROVA_CFS_C_SESSION_ALLOC_QUANTA", "4"},
            {"ROVABUS_ROVA_CFS_C_SESSION_ON_DISK", pool},
            {"ROVABUS_ROVA_CFS_C_UNZIP_NICE_VALUE", "5"},
            {"ROVABUS_ROVA_CFS_C_MD5SUM_NICE_VALUE", "5"},
            {"ROVABUS_ROVA_CFS_C_CAT_NICE_VALUE", "5"},
            {"ROVABUS_ROVA_CFS_C_RM_NICE_VALUE", "5"},
            {"ROVABUS_SESSION_PREFIX", "rbusS--"},
            {"ROVABUS_ROVA_TRACKER_PATH", tracker},
            {"ROVABUS_ROVA_CFS_C_DROP_INPUT", "0"},
            /* the system's log4crc: log lines on standard error, which the test keeps */
            {"LOG4C_RCPATH", RBUS_TEST_LOG4CRC_DIR},
        };
    }

    /* A failing test shows what rbus_cfs did. */
    ~Board()
    {
        if (::testing::Test::HasFailure()) {
            std::string l = read_file(log);
            fprintf(stderr, "--- tracker:\n%s--- log (tail):\n%s\n", read_file(tracker).c_str(),
                    l.substr(l.size() > 6000 ? l.size() - 6000 : 0).c_str());
        }
    }

    static std::string session_name(const std::string &tag, long deadline)
    {
        return "rbusS--" + tag + "-d-" + std::to_string(deadline) + "-p-7";
    }

    /* Cuts `content` into `pieces` (as even as may be) and describes each with its metadata. */
    struct Piece {
        std::string bytes;
        std::string meta;
    };
    static std::vector<Piece> cut(const std::string &content, int pieces, const std::string &file_name,
                                  const std::string &dest_folder, const std::string &md5)
    {
        std::vector<Piece> out;
        size_t step = (content.size() + pieces - 1) / pieces;
        for (int i = 0; i < pieces; i++) {
            size_t off = step * i;
            std::string bytes = content.substr(off, step);
            std::string meta = file_name + " " + std::to_string(content.size()) + " " + dest_folder + " " +
                               std::to_string(i) + " " + std::to_string(pieces) + " " + std::to_string(off) + " " +
                               md5 + "\n";
            out.push_back({bytes, meta});
        }
        return out;
    }

    /* Zips {segment} (the piece) and {segment}.meta, plus `links` (name -> target) stored as
     * symbolic links, into {root}/{session}/{rev}/{segment}.zip; returns that path. */
    std::string make_zip(const std::string &session, int rev, const std::string &segment, const Piece &piece,
                         const std::map<std::string, std::string> &links = {})
    {
        return make_zip_in(root + "/" + session + "/" + std::to_string(rev), segment, piece, links);
    }

    /* The bytes of such a zip, made outside the root. */
    std::string zip_bytes(const std::string &segment, const Piece &piece)
    {
        std::string folder = stage + "/z" + std::to_string(stage_count++);
        std::string zip = make_zip_in(folder, segment, piece, {});
        std::string bytes = read_file(zip);
        unlink(zip.c_str());
        return bytes;
    }

    std::string make_zip_in(const std::string &folder, const std::string &segment, const Piece &piece,
                            const std::map<std::string, std::string> &links)
    {
        std::string st = stage + "/" + std::to_string(stage_count++);
        mkdir(st.c_str(), 0755);
        write_file(st + "/" + segment, piece.bytes);
        write_file(st + "/" + segment + ".meta", piece.meta);
        std::vector<std::string> args = {"zip", "-q", "-j", "-y", "", st + "/" + segment, st + "/" + segment + ".meta"};
        for (auto &l : links) {
            EXPECT_EQ(symlink(l.second.c_str(), (st + "/" + l.first).c_str()), 0);
            args.push_back(st + "/" + l.first);
        }
        run({"mkdir", "-p", folder});
        std::string zip = folder + "/" + segment + ".zip";
        args[4] = zip;
        EXPECT_EQ(run(args), 0);
        return zip;
    }

    std::vector<std::string> tracker_lines() const { return lines_of(tracker); }
    std::string hold(const std::string &session) const { return root + "/hold/" + session; }
};

/* True when this machine lets a test give rbus_cfs a small disk of its own (a tmpfs in a
 * mount namespace, which needs the right to mount). */
inline bool can_give_small_hold_disk()
{
    return run({"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                "mount -t tmpfs -o size=65536 tmpfs /mnt"}) == 0;
}

/* rbus_cfs running on a board; lines are sent as path-notification records. */
class Cfs {
public:
    /* With connect_now (the default) the test is the writer of the FIFO; without, another
     * program is (see fifo_ready). */
    explicit Cfs(Board &b, bool connect_now = true) : b_(b)
    {
        w_.fd = -1;
        pid_ = fork();
        if (pid_ == 0) {
            for (auto &e : b.env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            if (chdir(b.work.c_str()) != 0)
                _exit(126);
            int fd = open(b.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            if (b.hold_disk_bytes) {
                std::string size = "size=" + std::to_string(b.hold_disk_bytes);
                std::string hold = b.root + "/hold";
                execlp("unshare", "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                       "mkdir -p \"$0\" && mount -t tmpfs -o \"$1\" tmpfs \"$0\" && exec \"$2\"", hold.c_str(),
                       size.c_str(), RBUS_CFS_BIN, static_cast<char *>(nullptr));
                _exit(127);
            }
            execl(RBUS_CFS_BIN, "rbus_cfs", static_cast<char *>(nullptr));
            _exit(127);
        }
        /* Past its start-up walk before the test stores anything more in the session folders. */
        if (connect_now)
            connect();
    }

    /* True once rbus_cfs has made its FIFO (and so may be written to). */
    bool fifo_ready(int ms = 10000)
    {
        for (int i = 0; i < ms / 5; i++) {
            struct stat st;
            if (stat(b_.fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                return true;
            if (poll_exit())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool running() { return !poll_exit(); }
    ~Cfs()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (w_.fd >= 0 && w_.created) {
            w_.term_written = 1;
            binf42d_close(&w_, "test", 0);
        }
    }

    /* Waits until rbus_cfs reads its FIFO (after its start-up walk); false when it ended. */
    bool connect()
    {
        if (w_.fd >= 0)
            return true;
        for (int i = 0; i < 2000; i++) {
            if (poll_exit())
                return false;
            int fd = open(b_.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                memset(&w_, 0, sizeof w_);
                w_.path = b_.fifo.c_str();
                w_.buffer = buf_;
                w_.buffer_len = sizeof buf_;
                w_.fifo = 1;
                w_.fd = -1;
                binf42d_open(&w_, "cfs-test");
                w_.fd = fd;
                return !w_.no_op;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    /* One record as rbus_fifo_dr writes it: the text, a line feed and a zero byte. */
    void send(const std::string &line)
    {
        if (w_.fd < 0) {
            ASSERT_TRUE(connect());
        }
        std::string payload = line + "\n";
        payload.push_back('\0');
        memcpy(buf_, payload.data(), payload.size());
        w_.op_len = static_cast<uint16_t>(payload.size());
        binf42d_write_packet(&w_, 0);
        ASSERT_FALSE(w_.no_op);
    }

    /* Sends the end record and waits for the exit status. */
    int finish()
    {
        if (w_.fd < 0 && !connect())
            return wait_exit();
        binf42d_close(&w_, "cfs-test", 0);
        return wait_exit();
    }

    /* Closes the FIFO without the end record. */
    int hangup()
    {
        if (w_.fd >= 0) {
            w_.term_written = 1;
            binf42d_close(&w_, "cfs-test", 0);
        }
        return wait_exit();
    }

    int wait_exit(int seconds = 30)
    {
        for (int i = 0; i < seconds * 200 && !poll_exit(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            return -1;
        }
        return status_;
    }

    pid_t pid() const { return pid_; }

private:
    bool poll_exit()
    {
        if (exited_)
            return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return exited_;
    }

    Board &b_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    t_rbus_binf42d_context w_{};
    char buf_[4096];
};

} // namespace cfs_test

#endif
