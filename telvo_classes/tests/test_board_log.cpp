/* Programs started on a board root (TVO_ROOT) without LOG4C_RCPATH log through the root's
 * etc/log4crc, as on the board; LOG4C_RCPATH, when set, still wins. Each program is run where
 * it logs and stops at once: asrund without its arguments, rbus_cfs without its settings. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &p, const std::string &text)
{
    std::ofstream(p) << text;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/tvo_board_log_XXXXXX";
        if (mkdtemp(t))
            path = t;
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)system(("rm -rf '" + path + "'").c_str());
    }
};

struct Program {
    const char *name;
    const char *bin;
    const char *line; /* a line it logs before it stops */
};

const Program kPrograms[] = {
    {"asrund", ASRUND_BIN,
     ",ERROR, com.telvo.rova.asrund.main, Wrong number of arguments; Usage: asrund <sch file name> <ver file name>"},
    {"rbus_cfs", RBUS_CFS_BIN,
     ",ERROR, com.telvo.rova.rovabus.default, <cfs> [rbus_read_env_vars] env. var "
     "ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE not found"},
};

class BoardLog : public ::testing::TestWithParam<Program> {
protected:
    TempDir dir;
    std::string root, out, err;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        root = dir.path + "/root";
        out = dir.path + "/stdout";
        err = dir.path + "/stderr";
        ASSERT_EQ(system(("mkdir -p '" + root + "/etc' '" + dir.path + "/rc' '" + dir.path + "/home'").c_str()), 0);
    }

    /* Runs the program in the folder, with HOME there too, so that only the root or
     * LOG4C_RCPATH can hold a log4crc. Its exit status. */
    int Run(const char *rcpath)
    {
        std::vector<std::string> env;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "LOG4C_RCPATH=", 13) != 0 && strncmp(*e, "TVO_ROOT=", 9) != 0 &&
                strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "ROVABUS_", 8) != 0)
                env.emplace_back(*e);
        env.push_back("TVO_ROOT=" + root);
        env.push_back("HOME=" + dir.path + "/home");
        if (rcpath)
            env.push_back(std::string("LOG4C_RCPATH=") + rcpath);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || chdir(dir.path.c_str()) != 0)
                _exit(126);
            dup2(o, 1);
            dup2(e, 2);
            char *argv[] = {const_cast<char *>(GetParam().bin), nullptr};
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

/* The system's log4crc with its appender on standard output instead of standard error. */
std::string on_stdout(std::string rc)
{
    for (size_t p; (p = rc.find("\"stderr\"")) != std::string::npos;)
        rc.replace(p, 8, "\"stdout\"");
    return rc;
}

TEST_P(BoardLog, LogsThroughTheRootsConfigurationWithoutLog4cRcPath)
{
    const std::string rc = read_file(std::string(TVO_LOG4CRC_DIR) + "/log4crc");
    ASSERT_FALSE(rc.empty());

    /* nowhere to find a configuration: log4c says nothing (the run this guards against) */
    int silent = Run(nullptr);
    EXPECT_EQ(read_file(err).find(GetParam().line), std::string::npos);

    /* the root's etc/log4crc */
    write_file(root + "/etc/log4crc", rc);
    EXPECT_EQ(Run(nullptr), silent) << "logging changes nothing else";
    EXPECT_NE(read_file(err).find(GetParam().line), std::string::npos) << read_file(err);

    /* LOG4C_RCPATH still chooses: there, the lines go to standard output */
    write_file(dir.path + "/rc/log4crc", on_stdout(rc));
    Run((dir.path + "/rc").c_str());
    EXPECT_NE(read_file(out).find(GetParam().line), std::string::npos) << read_file(out);
    EXPECT_EQ(read_file(err).find(GetParam().line), std::string::npos) << read_file(err);
}

INSTANTIATE_TEST_SUITE_P(Programs, BoardLog, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) { return std::string(i.param.name); });

} // namespace
