/* Shared pieces of the audio effect tests: a scratch folder, shell tools, raw files. */
#ifndef AUDIO_EFFECTS_TEST_SUPPORT_H
#define AUDIO_EFFECTS_TEST_SUPPORT_H

#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace aet {

inline std::string make_temp_dir()
{
    char tmpl[] = "/tmp/audio_effects_test.XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    return tmpl;
}

inline void remove_dir(const std::string &dir)
{
    if (!dir.empty() && dir.rfind("/tmp/audio_effects_test.", 0) == 0)
        tvo_test::shell_output("rm -rf '" + dir + "'");
}

/* Runs a command; fails the test with its output when it does not succeed. */
inline void run(const std::string &cmd)
{
    int status = 0;
    std::string out = tvo_test::shell_output(cmd, &status, true);
    ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

inline std::vector<int16_t> read_s16(const std::string &path)
{
    std::vector<uint8_t> b = read_file(path);
    std::vector<int16_t> s(b.size() / 2);
    memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

} // namespace aet

#endif
