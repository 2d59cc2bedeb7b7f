/* Errors of the reader end the process: the report on standard output, then abort. Built
 * against the library and, to show that assertions play no part, against the reader
 * compiled with and without NDEBUG. */
#include "propload_fixture.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

std::string re_escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (strchr(".[]()*+?{}|^$\\", c))
            out += '\\';
        out += c;
    }
    return out;
}

std::string report_re(const std::string &path, int err)
{
    return "^Err:tvo_propload\\.cpp:processProperties:[0-9]+:Could not process properties file " +
           re_escape(path) + "\\. The error was  " + re_escape(strerror(err)) + "$";
}

const char kNulFirstRe[] = "^Err:tvo_propload\\.cpp:processRawLine:[0-9]+:Expect all lines to terminate with a line feed$";
const char kNulJoinRe[] = "^Err:tvo_propload\\.cpp:processRawLine:[0-9]+:Expect to terminate with an unescaped line feed$";

/* In the dying child: standard output goes where the death test reads, standard error is
 * discarded, so a match proves the report is on standard output and nothing else is. */
void read_with_stdout_captured(const std::string &path, Collector *c)
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    processProperties(path.c_str(), c, collect);
}

} // namespace

class PropLoadDeath : public PropFiles {
protected:
    void expect_abort(const std::string &path, const std::string &re, Collector c = {})
    {
        EXPECT_EXIT(read_with_stdout_captured(path, &c), ::testing::KilledBySignal(SIGABRT), re) << path;
    }
};

TEST_F(PropLoadDeath, LinesOf8191CharactersAreTooLong)
{
    const std::string cases[] = {
        "k=" + std::string(8189, 'v') + "\n",
        "k=" + std::string(8189, 'v'),
        "#" + std::string(8190, 'c') + "\nx=1\n",
        std::string(8191, ' ') + "\nx=1\n",
        std::string(8191, '\t'),
        "k=" + std::string(4000, 'a') + "\\\n" + std::string(4187, 'b') + "\n",
        "k=" + std::string(4000, 'a') + "\\\r\n" + std::string(4187, 'b') + "\r\n",
        "a=1\n" + std::string(9000, 'x') + "\n",
    };
    int i = 0;
    for (const std::string &text : cases) {
        SCOPED_TRACE(i);
        std::string path = write("long" + std::to_string(i++), text);
        expect_abort(path, report_re(path, ENOMEM));
    }
}

TEST_F(PropLoadDeath, FileThatCannotBeOpenedReportsEnoent)
{
    std::string missing = dir_ + "/missing.properties";
    expect_abort(missing, report_re(missing, ENOENT));
    std::string below_file = write("plain", "a=1\n") + "/x.properties"; /* ENOTDIR */
    expect_abort(below_file, report_re(below_file, ENOENT));
    if (geteuid() != 0) {
        std::string locked = write("locked", "a=1\n");
        chmod(locked.c_str(), 0);
        expect_abort(locked, report_re(locked, ENOENT));
    }
}

TEST_F(PropLoadDeath, StreamErrorsReportTheStreamErrno)
{
    /* A folder opens but cannot be read. */
    expect_abort(dir_, report_re(dir_, EISDIR));
    /* A pipe reads, but its position cannot be taken at the first line end. */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "a=1\nb=2\n", 8), 8);
    close(fds[1]);
    std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    expect_abort(path, report_re(path, ESPIPE));
    close(fds[0]);
}

TEST_F(PropLoadDeath, VisitorFailureReportsItsErrno)
{
    std::string path = write("p", "a=1\nb=2\nc=3\n");
    Collector c;
    c.stop_at = 1;
    c.stop_rc = -1;
    c.stop_errno = EINVAL;
    expect_abort(path, report_re(path, EINVAL), c);
    c.stop_at = 0;
    c.stop_rc = -7;
    c.stop_errno = EPERM;
    expect_abort(path, report_re(path, EPERM), c);
}

TEST_F(PropLoadDeath, NulChecks)
{
    const std::pair<std::string, const char *> cases[] = {
        {"a=1\n\0x=1\n"s, kNulFirstRe},
        {"a=1\n \t\0\n"s, kNulFirstRe},
        {"a=1\r\n\0\r\n"s, kNulFirstRe},
        {"a=x\0y\n"s, kNulJoinRe},
        {"a=1\\\n  \0b\n"s, kNulJoinRe},
        /* last line ending in a backslash, with and without a line end */
        {"a=1\nb=2\\"s, kNulJoinRe},
        {"a=1\nb=2\\\n"s, kNulJoinRe},
        {"a=1\r\nb=2\\\r\n"s, kNulJoinRe},
        /* with CR LF the empty line after a continuation is a line of its own */
        {"a=1\\\r\n\r\nx=1\r\n"s, kNulJoinRe},
        {"a=1\\\r\n   \r\nx=1\r\n"s, kNulJoinRe},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(i);
        expect_abort(write("nul" + std::to_string(i++), c.first), c.second);
    }
}
