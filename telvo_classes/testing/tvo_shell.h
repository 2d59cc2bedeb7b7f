/* Test helper: the standard output of a shell command (with its standard error when asked),
 * and its exit status. For the tests that check our output against outside tools. */
#ifndef TVO_SHELL_H
#define TVO_SHELL_H

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace tvo_test {

/* `status`: the exit status, -1 when the command did not exit normally. */
inline std::string shell_output(const std::string &cmd, int *status = nullptr, bool with_stderr = false)
{
    std::string out;
    FILE *p = popen((with_stderr ? cmd + " 2>&1" : cmd).c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

} // namespace tvo_test

#endif
