/* Stored-media deciphering: the cipher against its published known answer, the unit layout
 * (little-endian words, plain tail) and the key file with its refusals. */
#include "spotd_tea.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
const char kKeyText[] = "0123456789ABCDEF0123456789ABCDEF";
/* the first 16 characters as bytes, read as little-endian words: "0123", "4567", "89AB", "CDEF" */
const unsigned kKeyWords[4] = {0x33323130, 0x37363534, 0x42413938, 0x46454443};

std::vector<unsigned char> random_bytes(std::mt19937 &rng, size_t n)
{
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

class Tea : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }
    void SetUp() override { ASSERT_EQ(tea_set_key_text(kKeyText), 0); }
    void TearDown() override { tea_clear_key(); }
};

TEST(TeaCipher, KnownAnswerOfTheZeroKeyAndBlock)
{
    const unsigned zero_key[4] = {0, 0, 0, 0};
    unsigned v[2] = {0, 0};
    tea_encrypt_block(v, zero_key);
    EXPECT_EQ(v[0], 0x41EA3A0Au);
    EXPECT_EQ(v[1], 0x94BAA940u);
    tea_decrypt_block(v, zero_key);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0u);
}

TEST_F(Tea, BlocksAreLittleEndianWordsUnderTheKeyTextsCharacters)
{
    const unsigned char plain[8] = {0x01, 0x02, 0x03, 0x04, 0xA5, 0xB6, 0xC7, 0xD8};
    unsigned v[2] = {0x04030201, 0xD8C7B6A5};
    tea_encrypt_block(v, kKeyWords);
    const unsigned char want[8] = {
        (unsigned char)v[0],         (unsigned char)(v[0] >> 8),  (unsigned char)(v[0] >> 16),
        (unsigned char)(v[0] >> 24), (unsigned char)v[1],         (unsigned char)(v[1] >> 8),
        (unsigned char)(v[1] >> 16), (unsigned char)(v[1] >> 24)};
    unsigned char buf[8];
    memcpy(buf, plain, 8);
    ASSERT_EQ(tea_encrypt(buf, 8), 0);
    EXPECT_EQ(0, memcmp(buf, want, 8));
    ASSERT_EQ(tea_decrypt(buf, 8), 0);
    EXPECT_EQ(0, memcmp(buf, plain, 8));
}

/* A long unit, deciphered many blocks at a time, gives what each block alone gives. */
TEST_F(Tea, LongUnitsAreTheirBlocksOneByOne)
{
    std::mt19937 rng(5);
    for (int len : {8 * 8, 8 * 17 + 3, 188 * 3}) {
        const std::vector<unsigned char> unit = random_bytes(rng, size_t(len));
        std::vector<unsigned char> want = unit;
        for (int b = 0; b + 8 <= len; b += 8) {
            unsigned v[2];
            memcpy(v, want.data() + b, 8); /* x86: the words are little-endian in memory */
            tea_decrypt_block(v, kKeyWords);
            memcpy(want.data() + b, v, 8);
        }
        std::vector<unsigned char> buf = unit;
        ASSERT_EQ(tea_decrypt(buf.data(), len), 0);
        EXPECT_EQ(buf, want) << len;
    }
}

TEST_F(Tea, WholeBlocksChangeAndTheTailStaysPlain)
{
    std::mt19937 rng(7);
    const std::vector<unsigned char> unit = random_bytes(rng, 20);
    std::vector<unsigned char> buf = unit;
    ASSERT_EQ(tea_decrypt(buf.data(), 20), 0);
    for (int b = 0; b < 2; b++)
        EXPECT_NE(0, memcmp(buf.data() + 8 * b, unit.data() + 8 * b, 8)) << "block " << b;
    EXPECT_EQ(0, memcmp(buf.data() + 16, unit.data() + 16, 4));

    for (int len : {0, 7}) {
        std::vector<unsigned char> s = random_bytes(rng, 8);
        const std::vector<unsigned char> orig = s;
        EXPECT_EQ(tea_decrypt(s.data(), len), 0);
        EXPECT_EQ(tea_encrypt(s.data(), len), 0);
        EXPECT_EQ(s, orig) << len;
    }
}

TEST_F(Tea, EncipherThenDecipherRestoresAnyLength)
{
    std::mt19937 rng(11);
    for (int len = 0; len <= 70; len++) {
        const std::vector<unsigned char> orig = random_bytes(rng, size_t(len));
        std::vector<unsigned char> buf = orig;
        ASSERT_EQ(tea_encrypt(buf.data(), len), 0);
        if (len >= 8) {
            EXPECT_NE(buf, orig) << len;
        }
        ASSERT_EQ(tea_decrypt(buf.data(), len), 0);
        EXPECT_EQ(buf, orig) << len;
    }
    const std::vector<unsigned char> big = random_bytes(rng, 188 * 1000 + 5);
    std::vector<unsigned char> buf = big;
    ASSERT_EQ(tea_encrypt(buf.data(), int(buf.size())), 0);
    ASSERT_EQ(tea_decrypt(buf.data(), int(buf.size())), 0);
    EXPECT_EQ(buf, big);
}

TEST_F(Tea, WithoutAKeyNothingIsTouched)
{
    tea_clear_key();
    EXPECT_EQ(tea_key_loaded(), 0);
    std::mt19937 rng(3);
    const std::vector<unsigned char> orig = random_bytes(rng, 40);
    std::vector<unsigned char> buf = orig;
    EXPECT_EQ(tea_decrypt(buf.data(), 40), -1);
    EXPECT_EQ(tea_encrypt(buf.data(), 40), -1);
    EXPECT_EQ(buf, orig);
}

TEST_F(Tea, KeyTextMustBe32UpperCaseHexDigits)
{
    for (const char *bad : {"0123456789abcdef0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDE",
                            "0123456789ABCDEF0123456789ABCDEF0", "0123456789ABCDEF0123456789ABCDEG", ""}) {
        ASSERT_EQ(tea_set_key_text(kKeyText), 0);
        EXPECT_EQ(tea_set_key_text(bad), -1) << bad;
    }
    EXPECT_EQ(tea_set_key_text(nullptr), -1);
}

/* Key files under a board root of their own. */
class TeaKeyFile : public Tea {
protected:
    void SetUp() override
    {
        tea_clear_key();
        char tmpl[] = "/tmp/tvo_tea_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/etc/spotd");
        const char *old = getenv("TVO_ROOT");
        had_root_ = old != nullptr;
        if (had_root_)
            old_root_ = old;
        setenv("TVO_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_root_)
            setenv("TVO_ROOT", old_root_.c_str(), 1);
        else
            unsetenv("TVO_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        Tea::TearDown();
    }
    /* The default key file with `text` and `mode`; its path on the host. */
    std::string key_file(const std::string &text, mode_t mode)
    {
        std::string p = root_ + SPOTD_TEA_KEY_FILE;
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    }
    /* Enciphers one known block with the key in force; false without one. */
    static bool cipher_matches_key_words()
    {
        unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned v[2] = {0x04030201, 0x08070605};
        tea_encrypt_block(v, kKeyWords);
        if (tea_encrypt(buf, 8) != 0)
            return false;
        return buf[0] == (v[0] & 0xFF) && buf[4] == (v[1] & 0xFF) && buf[7] == (v[1] >> 24);
    }
    std::string root_, old_root_;
    bool had_root_ = false;
};

TEST_F(TeaKeyFile, OwnerOnlyFileGivesTheKey)
{
    for (const std::string &text : {std::string(kKeyText), std::string(kKeyText) + "\n"}) {
        tea_clear_key();
        key_file(text, 0600);
        EXPECT_EQ(tea_load_key_file(nullptr), 0);
        EXPECT_EQ(tea_key_loaded(), 1);
        EXPECT_TRUE(cipher_matches_key_words());
    }
    /* an explicit board path is resolved under the root too */
    tea_clear_key();
    key_file(kKeyText, 0400);
    EXPECT_EQ(tea_load_key_file(SPOTD_TEA_KEY_FILE), 0);
    EXPECT_TRUE(cipher_matches_key_words());
}

TEST_F(TeaKeyFile, RefusedFilesLeaveNoKeyAndLogThePathNotTheKey)
{
    const std::string key(kKeyText);
    std::string lower = key;
    for (auto &c : lower)
        c = char(tolower(c));
    struct Case {
        const char *name;
        std::string text;
        mode_t mode;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"group readable", key, 0640, "group or others"},
        {"world readable", key, 0604, "group or others"},
        {"group writable", key, 0620, "group or others"},
        {"lower case", lower, 0600, "hexadecimal"},
        {"31 digits", key.substr(0, 31), 0600, "hexadecimal"},
        {"33 digits", key + "0", 0600, "hexadecimal"},
        {"not hex", key.substr(0, 31) + "G", 0600, "hexadecimal"},
        {"two newlines", key + "\n\n", 0600, "hexadecimal"},
        {"carriage return", key + "\r\n", 0600, "hexadecimal"},
        {"empty", "", 0600, "hexadecimal"},
    };
    const std::string path = root_ + SPOTD_TEA_KEY_FILE;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tea_set_key_text(kKeyText), 0);
        key_file(c.text, c.mode);
        TvoLogCapture log(kCat);
        EXPECT_EQ(tea_load_key_file(nullptr), -1);
        EXPECT_EQ(tea_key_loaded(), 0);
        EXPECT_TRUE(log.Has(300, path));
        EXPECT_TRUE(log.Has(300, c.reason));
        for (const auto &l : log.Lines()) {
            EXPECT_EQ(l.second.find(key.substr(0, 16)), std::string::npos) << l.second;
            EXPECT_EQ(l.second.find(lower.substr(0, 16)), std::string::npos) << l.second;
        }
    }
}

TEST_F(TeaKeyFile, RefusesWhatIsNotARegularFileOfThisUser)
{
    const std::string path = root_ + SPOTD_TEA_KEY_FILE;
    struct Case {
        const char *name;
        void (*make)(const std::string &);
        const char *reason;
    };
    const Case cases[] = {
        {"missing", [](const std::string &) {}, "No such file"},
        {"folder", [](const std::string &p) { mkdir(p.c_str(), 0700); }, "not a regular file"},
        {"fifo", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        c.make(path);
        ASSERT_EQ(tea_set_key_text(kKeyText), 0);
        TvoLogCapture log(kCat);
        EXPECT_EQ(tea_load_key_file(nullptr), -1);
        EXPECT_EQ(tea_key_loaded(), 0);
        EXPECT_TRUE(log.Has(300, path));
        EXPECT_TRUE(log.Has(300, c.reason));
    }
}

TEST_F(TeaKeyFile, RefusesAFileOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the file to another user needs root";
    std::string p = key_file(kKeyText, 0600);
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    TvoLogCapture log(kCat);
    EXPECT_EQ(tea_load_key_file(nullptr), -1);
    EXPECT_EQ(tea_key_loaded(), 0);
    EXPECT_TRUE(log.Has(300, "not owned by this user"));
    for (const auto &l : log.Lines())
        EXPECT_EQ(l.second.find("0123456789ABCDEF"), std::string::npos) << l.second;
}

} // namespace
