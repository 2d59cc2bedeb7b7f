#include "utils/acc_file_fnxs.h"
#include "utils/rbus_filelock.h"
#include "utils/tests/rbus_log_capture.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using rbus_test::has_line;
using rbus_test::read_file;
using rbus_test::take_lines;
using rbus_test::TempDir;
using rbus_test::write_file;

namespace {

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { rbus_test::start_capture("<cfs> ", "info"); }
    void TearDown() override { rbus_log_uninit(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string err_line(const char *cat, const std::string &msg)
{
    return std::string(",ERROR, com.telvo.rova.rovabus.") + cat + ", <cfs> " + msg + "\n";
}

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t mode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(AccPaths, Queries)
{
    TempDir d;
    write_file(d / "file", "12345");
    mkfifo((d / "fifo").c_str(), 0600);
    mkdir((d / "dir").c_str(), 0700);
    struct Case {
        std::string path;
        t_acc_path_query_status folder, file, fifo;
    } cases[] = {
        {d / "dir", PQS_YES, PQS_NOT_A_FILE, PQS_NOT_A_FIFO},
        {d / "file", PQS_NOT_A_FOLDER, PQS_YES, PQS_NOT_A_FIFO},
        {d / "fifo", PQS_NOT_A_FOLDER, PQS_NOT_A_FILE, PQS_YES},
        {d / "missing", PQS_NOT_FOUND, PQS_NOT_FOUND, PQS_NOT_FOUND},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(acc_is_a_folder(c.path.c_str()), c.folder);
        EXPECT_EQ(acc_is_a_file(c.path.c_str()), c.file);
        EXPECT_EQ(acc_is_a_fifo(c.path.c_str()), c.fifo);
    }
    EXPECT_EQ(acc_get_file_size((d / "file").c_str()), 5);
    EXPECT_EQ(acc_get_file_size((d / "missing").c_str()), -1);
    EXPECT_TRUE(acc_file_in_folder("/mnt/ops/inbox/a.zip", "/mnt/ops/"));
    EXPECT_FALSE(acc_file_in_folder("/mnt/opsx", "/mnt/ops/"));
}

TEST(AccFolders, Mkdir)
{
    TempDir d;
    write_file(d / "plain", "");
    take_lines();
    EXPECT_TRUE(acc_mkdir(d.path().c_str(), false));
    EXPECT_FALSE(acc_mkdir((d / "plain").c_str(), true));
    EXPECT_TRUE(has_line(take_lines(), err_line("acc", "[acc_mkdir] " + d / "plain" + " exists and is not a folder!")));

    EXPECT_FALSE(acc_mkdir((d / "x/y").c_str(), false));
    EXPECT_TRUE(has_line(take_lines(), err_line("acc", "[acc_mkdir] unable to create folder (" + d / "x/y" + ")")));
    EXPECT_TRUE(acc_mkdir((d / "x/y/z").c_str(), true));
    EXPECT_TRUE(is_dir(d / "x/y/z"));
    EXPECT_TRUE(acc_mkdir((d / "x//w/").c_str(), true));
    EXPECT_TRUE(is_dir(d / "x/w"));

    /* no shell: the name is taken as it is */
    std::string odd = d / "a b;touch hacked";
    EXPECT_TRUE(acc_mkdir(odd.c_str(), false));
    EXPECT_TRUE(is_dir(odd));
    EXPECT_NE(access("hacked", F_OK), 0);
}

TEST(AccFolders, CreateFolderComponents)
{
    struct Case {
        std::string rel;
        bool parents, ok;
        std::vector<std::string> dirs, not_dirs;
    } cases[] = {
        {"a/b/", true, true, {"a", "a/b"}, {}},
        {"a/b", true, true, {"a"}, {"a/b"}}, /* the last component only with a final "/" */
        {"c", false, true, {"c"}, {}},
        {"q/r", false, false, {}, {"q", "q/r"}},
        {"file/sub/", true, false, {}, {"file/sub"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.rel);
        TempDir d;
        write_file(d / "file", "");
        take_lines();
        std::string folder = d / c.rel;
        EXPECT_EQ(rbus_create_folder(folder.c_str(), c.parents), c.ok);
        for (auto &x : c.dirs)
            EXPECT_TRUE(is_dir(d / x)) << x;
        for (auto &x : c.not_dirs)
            EXPECT_FALSE(is_dir(d / x)) << x;
        auto lines = take_lines();
        if (!c.ok) {
            std::string comp = c.parents ? d / "file" : folder;
            EXPECT_TRUE(has_line(lines, err_line("utils", "create_folder:debug> creation of folder component " + comp +
                                                              " of " + folder + " failed")));
        }
        EXPECT_EQ(rbus_create_folder(folder.c_str(), c.parents), c.ok) << "existing folders are no error";
    }
    EXPECT_TRUE(rbus_create_folder(nullptr, true));
}

TEST(AccFolders, TempFile)
{
    TempDir d;
    for (std::string folder : {d.path(), d.path() + "/"}) {
        SCOPED_TRACE(folder);
        char buf[ACC_MAX_PATH_LEN];
        ASSERT_EQ(acc_create_temp_file(folder.c_str(), buf), buf);
        std::string p = buf;
        ASSERT_EQ(p.size(), d.path().size() + 1 + 4 + 6);
        EXPECT_EQ(p.substr(0, d.path().size() + 5), d.path() + "/~tmp");
        EXPECT_EQ(acc_is_a_file(buf), PQS_YES);
        EXPECT_EQ(mode_of(p), 0600u);
    }
    char small[16];
    EXPECT_EQ(acc_create_temp_file("/tmp/long/folder", small, sizeof small), nullptr);
    char buf[ACC_MAX_PATH_LEN];
    EXPECT_EQ(acc_create_temp_file((d / "missing").c_str(), buf), nullptr);
    std::string deep(600, 'x');
    EXPECT_EQ(acc_create_temp_file(deep.c_str(), buf), nullptr);
}

TEST(AccFolders, NormPathEmptyAndCount)
{
    struct {
        std::string in, out;
    } norm[] = {{"//a///b/", "/a/b/"}, {"a", "a"}, {"", ""}, {"////", "/"}};
    for (auto &c : norm) {
        std::vector<char> b(c.in.begin(), c.in.end());
        b.push_back('\0');
        EXPECT_EQ(acc_norm_path(b.data()), c.out);
    }

    TempDir d;
    EXPECT_TRUE(acc_is_dir_empty(d.path().c_str()));
    int64_t total = -1;
    EXPECT_EQ(acc_count_entries_in_dir(d.path().c_str(), &total), 0);
    EXPECT_EQ(total, 0);
    write_file(d / "a", "123");
    write_file(d / "b", std::string(1000, 'b'));
    mkdir((d / "sub").c_str(), 0700);
    write_file(d / "sub/c", "not counted");
    mkfifo((d / "f").c_str(), 0600);
    EXPECT_FALSE(acc_is_dir_empty(d.path().c_str()));
    EXPECT_EQ(acc_count_entries_in_dir(d.path().c_str(), &total), 2);
    EXPECT_EQ(total, 1003);
    EXPECT_EQ(acc_count_entries_in_dir(d.path().c_str(), nullptr), 2);
    EXPECT_EQ(acc_count_entries_in_dir((d / "none").c_str(), &total), -1);
    EXPECT_FALSE(acc_is_dir_empty((d / "none").c_str()));
}

TEST(AccFiles, Slurp)
{
    TempDir d;
    std::string content(3000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i * 7);
    write_file(d / "data", content);
    write_file(d / "empty", "");

    size_t len = 99;
    char *b = acc_slurp_file((d / "data").c_str(), &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b, len), content);
    free(b);
    b = acc_slurp_file((d / "empty").c_str(), &len);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(len, 0u);
    free(b);
    EXPECT_EQ(acc_slurp_file((d / "missing").c_str(), &len), nullptr);
    EXPECT_EQ(len, 0u);

    int32_t size = -1;
    b = acc_slurp_file_in_buf((d / "data").c_str(), &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b, size), content);
    free(b);
    EXPECT_EQ(acc_slurp_file_in_buf((d / "empty").c_str(), &size), nullptr);
    EXPECT_EQ(acc_slurp_file_in_buf((d / "missing").c_str(), &size), nullptr);

    testing::internal::CaptureStdout();
    bool ok = acc_dump_filepath((d / "data").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, content);
    EXPECT_FALSE(acc_dump_filepath((d / "missing").c_str()));
}

TEST(AccProcess, PidofAndDescriptors)
{
    TempDir d;
    /* a program under a name no other process has */
    std::string name = "rbus_probe_" + std::to_string(getpid());
    std::string exe = d / name;
    write_file(exe, read_file("/bin/sleep"));
    chmod(exe.c_str(), 0700);
    pid_t child = fork();
    if (child == 0) {
        execl(exe.c_str(), name.c_str(), "30", (char *)nullptr);
        _exit(127);
    }
    pid_t found = -1;
    for (int i = 0; i < 100 && found != child; i++) {
        found = acc_get_process_pid(name.c_str());
        if (found != child)
            usleep(20000);
    }
    EXPECT_EQ(found, child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    std::string marker = d / "hacked";
    EXPECT_EQ(acc_get_process_pid(("x; touch " + marker).c_str()), -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the name never reaches a shell";
    EXPECT_EQ(acc_get_process_pid("rbus_no_such_process_name"), -1);

    int fd = open((d / "open_one").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    take_lines();
    EXPECT_TRUE(acc_log_process_fds(getpid()));
    std::string expect =
        ",INFO, com.telvo.rova.rovabus.acc, <cfs> [acc_log_process_fds] /proc/" + std::to_string(getpid()) + "/fd/" +
        std::to_string(fd) + " -> " + d / "open_one" + "\n";
    EXPECT_TRUE(has_line(take_lines(), expect));
    close(fd);
    EXPECT_FALSE(acc_log_process_fds(999999999));
}

/* ---- transaction-id counter ---- */

TEST(RbusTid, SequenceFromANewFile)
{
    TempDir d;
    std::string path = d / "tid";
    mode_t old = umask(0);
    unsigned int tid = 99;
    EXPECT_TRUE(rbus_get_tid_number(path.c_str(), &tid));
    umask(old);
    EXPECT_EQ(tid, 0u);
    EXPECT_EQ(read_file(path), "1");
    EXPECT_EQ(mode_of(path), 0644u) << "readable by all, writable by the owner only";
    for (unsigned int want = 1; want <= 11; want++) {
        ASSERT_TRUE(rbus_get_tid_number(path.c_str(), &tid));
        EXPECT_EQ(tid, want);
    }
    EXPECT_EQ(read_file(path), "12");

    write_file(path, "");
    EXPECT_TRUE(rbus_get_tid_number(path.c_str(), &tid));
    EXPECT_EQ(tid, 0u) << "an empty file counts as 0";
    write_file(path, "41\n");
    EXPECT_TRUE(rbus_get_tid_number(path.c_str(), &tid));
    EXPECT_EQ(tid, 41u);
    EXPECT_EQ(read_file(path), "42\n");
}

TEST(RbusTid, FailuresAreReported)
{
    TempDir d;
    std::string path = d / "tid";
    write_file(path, "abc");
    take_lines();
    unsigned int tid = 5;
    EXPECT_FALSE(rbus_get_tid_number(path.c_str(), &tid));
    EXPECT_TRUE(has_line(take_lines(), err_line("utils", "error while reading (" + path + ").")));
    EXPECT_EQ(read_file(path), "abc");

    std::string missing = d / "no/tid";
    EXPECT_FALSE(rbus_get_tid_number(missing.c_str(), &tid));
    EXPECT_TRUE(has_line(take_lines(), err_line("utils", "[rbus_open_n_lock_file] cannot open file (" + missing +
                                                             ") for locking. error=2")));
}

TEST(RbusTid, FailedWriteHandsOutNoId)
{
    TempDir d;
    std::string path = d / "tid";
    write_file(path, "9");
    pid_t child = fork();
    if (child == 0) {
        /* no byte may be written: the counter cannot move on */
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {0, 0};
        setrlimit(RLIMIT_FSIZE, &rl);
        unsigned int tid = 0;
        bool ok = rbus_get_tid_number(path.c_str(), &tid);
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed write must not report success";
    EXPECT_EQ(read_file(path), "9");
    unsigned int tid = 0;
    EXPECT_TRUE(rbus_get_tid_number(path.c_str(), &tid));
    EXPECT_EQ(tid, 9u) << "9 was never handed out";
}

TEST(RbusTid, ConcurrentDrawsNeverRepeat)
{
    TempDir d;
    std::string path = d / "tid";
    const int kProcs = 4, kThreads = 4, kDraws = 150;
    std::vector<int> pipes;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; p++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            /* each process draws from several threads at once */
            std::vector<std::vector<unsigned int>> got(kThreads);
            std::vector<std::thread> ts;
            for (int t = 0; t < kThreads; t++)
                ts.emplace_back([&, t] {
                    for (int i = 0; i < kDraws; i++) {
                        unsigned int tid;
                        if (rbus_get_tid_number(path.c_str(), &tid))
                            got[t].push_back(tid);
                    }
                });
            for (auto &t : ts)
                t.join();
            for (auto &g : got)
                for (unsigned int v : g)
                    if (write(fds[1], &v, sizeof v) != sizeof v)
                        _exit(2);
            _exit(0);
        }
        close(fds[1]);
        pipes.push_back(fds[0]);
        kids.push_back(pid);
    }
    std::vector<unsigned int> all;
    for (int fd : pipes) {
        unsigned int v;
        while (read(fd, &v, sizeof v) == sizeof v)
            all.push_back(v);
        close(fd);
    }
    for (pid_t k : kids) {
        int st;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    const size_t total = kProcs * kThreads * kDraws;
    ASSERT_EQ(all.size(), total);
    std::set<unsigned int> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), total) << "an id was handed out twice";
    EXPECT_EQ(*unique.rbegin(), total - 1);
    EXPECT_EQ(read_file(path), std::to_string(total));
}

TEST(RbusLockFile, CloseOnExecAndExclusive)
{
    TempDir d;
    std::string path = d / "lock";
    int fd = rbus_open_n_lock_file(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    /* another opening (here another thread's) cannot take the lock meanwhile */
    int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(other, F_OFD_SETLK, &fl), -1);
    rbus_unlock_n_close_file(fd);
    EXPECT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
    close(other);
    rbus_unlock_n_close_file(-1);
}
