/* Runs rbus_fifo_dr as the box runs it: a box folder in a temporary directory, the
 * ops-logger reader and the path-notification reader (the part of rbus_cfs that matters
 * here) as threads, the program started with its ROVABUS_ environment, and the central
 * controller played by writing FIFO records of TS packets into its input FIFO. */
#ifndef FIFO_DR_HARNESS_H
#define FIFO_DR_HARNESS_H

#include "packet/rbus_packet_sender.h"
#include "utils/tests/rbus_test_util.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef RBUS_FIFO_DR_PATH
#error "RBUS_FIFO_DR_PATH names the program under test"
#endif

extern char **environ;

namespace fifo_dr_test {

using rbus_test::read_file;
using rbus_test::write_file;

const uint32_t kBusPid = 0x1FF0;

/* Reads a FIFO until its writer has come and gone, or until told to stop (after the
 * program ended). Opened non-blocking, so that a writer that never comes cannot hang it. */
class FifoReader {
public:
    explicit FifoReader(const std::string &path)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~FifoReader() { stop(); }
    bool opened() const { return fd_ >= 0; }
    /* Drains what is left and ends the thread. */
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    std::string data()
    {
        std::lock_guard<std::mutex> lock(m_);
        return data_;
    }

private:
    void run()
    {
        char buf[65536];
        for (;;) {
            struct pollfd p = {fd_, POLLIN, 0};
            int r = poll(&p, 1, 20);
            ssize_t n = 0;
            if (r > 0 && (p.revents & POLLIN))
                n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(m_);
                data_.append(buf, (size_t)n);
                continue;
            }
            if (r > 0 && (p.revents & POLLHUP) && n <= 0)
                return; /* the writer came and went */
            if (stop_ && r == 0)
                return;
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::string data_;
};

inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

/* One FIFO record (data or end) as the bus manager of splicer writes it. */
inline std::string record(const unsigned char *payload, size_t n)
{
    std::string r("cmd\0", 4);
    r += (char)(n & 0xFF);
    r += (char)(n >> 8);
    r.append(reinterpret_cast<const char *>(payload), n);
    return r;
}

class Box {
public:
    Box()
    {
        for (const char *d : {"selfid", "groups", "inbox", "outside", "tmp"})
            mkdir(path(d).c_str(), 0777);
        write_file(path("selfid/42"), "");
        write_file(path("groups/42"), "");
        write_file(path("uuid"), uuid + "\n");
        write_file(path("tid"), "5");
        write_file(path("mapping"), "/box/42/in/, " + path("inbox") + "/\n");
        for (const char *f : {"post_def", "get_def", "put_def", "getresp_def", "del_def"})
            write_file(path(f), "");
        write_file(path("log4crc"),
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE log4c SYSTEM \"\">\n"
                   "<log4c version=\"1.2.4\">\n"
                   "  <config><bufsize>0</bufsize><debug level=\"0\"/><nocleanup>0</nocleanup><reread>0</reread>"
                   "</config>\n"
                   "  <category name=\"root\" priority=\"notice\" appender=\"stderr\"/>\n"
                   "  <category name=\"com.telvo.rova\" priority=\"info\"/>\n"
                   "  <appender name=\"stderr\" type=\"stream\" layout=\"telvo\"/>\n"
                   "  <layout name=\"telvo\" type=\"telvo\"/>\n"
                   "</log4c>\n");
        mkfifo(path("ops.fifo").c_str(), 0600);
        mkfifo(path("notf.fifo").c_str(), 0600);
        env = {
            {"ROVABUS_OPS_ACK_URI", "/ack"},
            {"ROVABUS_OPS_SELF_ID_FOLDER", path("selfid")},
            {"ROVABUS_OPS_GROUP_IDS_FOLDER", path("groups")},
            {"ROVABUS_OPS_ROVA_UUID_FILE", path("uuid")},
            {"ROVABUS_OPS_TID_PATH", path("tid")},
            {"ROVABUS_OPS_URI_MAPPING_FILEPATH", path("mapping")},
            {"ROVABUS_ROVA_TRACKER_PATH", path("tracker")},
            {"ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO", path("dr.fifo")},
            {"ROVABUS_ROVA_FIFO_DR_REMOTE_CMD_NICE_VALUE", "10"},
            {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", path("notf.fifo")},
            {"ROVABUS_ROVA_MAX_QNC_TO_ROVA_XFER_DELAY_IN_SECS", "60"},
            {"ROVABUS_ROVA_RP_CONTEXT_MAX_LIFE_IN_SECS", "600"},
            {"ROVABUS_ROVA_FLUSH_RP_CONTEXTS_EVERY_N_SECS", "10"},
            {"ROVABUS_OPS_DEF_SEND_ACK_PARAM_FILEPATH", path("post_def")},
            {"ROVABUS_OPS_DEF_GET_ACK_PARAM_FILEPATH", path("get_def")},
            {"ROVABUS_OPS_DEF_PUT_ACK_PARAM_FILEPATH", path("put_def")},
            {"ROVABUS_OPS_DEF_GET_RESPONSE_PARAM_FILEPATH", path("getresp_def")},
            {"ROVABUS_OPS_DEF_DELETE_ACK_PARAM_FILEPATH", path("del_def")},
            {"ROVABUS_ROVA_TEMP_FOLDER", path("tmp")},
            {"ROVABUS_EXEC_IPS_URI_ROOT", "/box/42/ips/"},
            {"ROVABUS_ROVA_CHECK_AND_EXEC_SCRIPT", path("check_n_exec")},
            {"ROVABUS_ROVA_FIFO_DR_DROP_INPUT", "0"},
            {"ROVABUS_OPS_LOGGER_FIFO_NAME", path("ops.fifo")},
            {"ROVABUS_OPS_ROVA_INBOX_URI", "/box/{bid}/in/*"},
            {"ROVABUS_OPS_ROVA_GROUPS_URI", "/box/{bid}/groups/{which}/{group}"},
            {"LOG4C_RCPATH", root.path()},
        };
    }
    ~Box()
    {
        if (writer_ >= 0)
            close(writer_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string path(const std::string &name) const { return root.path() + "/" + name; }

    /* Starts the readers and the program. */
    void start()
    {
        ops_ = std::make_unique<FifoReader>(path("ops.fifo"));
        notf_ = std::make_unique<FifoReader>(path("notf.fifo"));
        std::vector<std::string> texts;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "ROVABUS_", 8) != 0 && strncmp(*e, "LOG4C_RCPATH=", 13) != 0)
                texts.push_back(*e);
        for (auto &kv : env)
            texts.push_back(kv.first + "=" + kv.second);
        std::vector<char *> envp;
        for (auto &t : texts)
            envp.push_back(&t[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, path("stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, path("stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        /* the program starts with standard input, output and error only, as from its start-up script */
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        /* The test ignores SIGPIPE (the program may end while records are still being written:
         * a write then fails with EPIPE instead of killing the test); the program starts with
         * the default disposition, as from its start-up script. */
        signal(SIGPIPE, SIG_IGN);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t dfl;
        sigemptyset(&dfl);
        sigaddset(&dfl, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &dfl);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        char *argv[] = {const_cast<char *>(RBUS_FIFO_DR_PATH), nullptr};
        int rc = posix_spawn(&pid_, RBUS_FIFO_DR_PATH, &fa, &attr, argv, envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            pid_ = -1;
    }

    /* Opens the input FIFO once the program reads it; false when the program ended first. */
    bool connect(int timeout_ms = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (poll_exit())
                return false;
            int fd = open(path("dr.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                writer_ = fd;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void write_raw(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(writer_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += (size_t)n;
        }
    }

    /* Writes the packets as FIFO records, in batches. */
    void send(const std::vector<RbusTsPacket> &packets)
    {
        std::string batch;
        for (auto &p : packets) {
            batch += record(p.data(), p.size());
            if (batch.size() >= 64 * 1024) {
                write_raw(batch);
                batch.clear();
            }
        }
        write_raw(batch);
    }

    /* Encodes a message with the library's encoder (the controller's side). */
    std::vector<RbusTsPacket> encode(const RbusOutMessage &m, int cancel_after = -1)
    {
        std::vector<RbusTsPacket> out;
        rbus_encode_message_ts(m, kBusPid, ccounter, out, cancel_after);
        return out;
    }

    /* Ends the input (with the end record, or by closing only) and waits for the program. */
    int finish(bool end_record = true, int timeout_ms = 20000)
    {
        if (writer_ >= 0) {
            if (end_record)
                write_raw(std::string("end\0", 4));
            close(writer_);
            writer_ = -1;
        }
        return wait(timeout_ms);
    }

    int wait(int timeout_ms = 20000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!poll_exit() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!exited_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            exited_ = true;
            return -1;
        }
        if (ops_)
            ops_->stop();
        if (notf_)
            notf_->stop();
        if (WIFEXITED(status_))
            return WEXITSTATUS(status_);
        return 128 + WTERMSIG(status_);
    }

    bool poll_exit()
    {
        if (exited_ || pid_ <= 0)
            return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

    std::vector<std::string> opsLines() { return ops_ ? split_lines(ops_->data()) : std::vector<std::string>(); }
    /* rbus_cfs going away: the notification FIFO loses its reader. */
    void stopNotificationReader()
    {
        if (notf_)
            notf_->stop();
    }
    std::string opsRaw() { return ops_ ? ops_->data() : std::string(); }
    std::string notfBytes() { return notf_ ? notf_->data() : std::string(); }
    std::string log() const { return read_file(path("stderr.log")); }
    pid_t pid() const { return pid_; }

    rbus_test::TempDir root;
    std::map<std::string, std::string> env;
    std::string uuid = "5f0c3a9e-77d1-4b2a-9c1e-0d9a6b3e2f41";
    uint32_t ccounter = 0;

private:
    std::unique_ptr<FifoReader> ops_, notf_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    int writer_ = -1;
};

} // namespace fifo_dr_test

#endif
