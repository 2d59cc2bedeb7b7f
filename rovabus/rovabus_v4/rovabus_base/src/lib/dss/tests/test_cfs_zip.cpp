/* The zip directory reader of rbus_cfs, against zips made by the zip tool and listed by unzip,
 * and against damaged ones; and the bound on what an outside tool may write. */
#include "dss/cfs_context.h"
#include "dss/cfs_zip_listing.h"

#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using rbus_test::read_file;
using rbus_test::TempDir;
using rbus_test::write_file;

namespace {

/* Runs a shell line in `dir`; its exit status. */
int sh(const std::string &dir, const std::string &line)
{
    return system(("cd '" + dir + "' && " + line).c_str());
}

/* unzip's own total of the unpacked sizes (last line of "unzip -l"). */
uint64_t unzip_total(const std::string &zip, const std::string &dir)
{
    std::string out = dir + "/unzip-l.txt";
    if (sh(dir, "unzip -l '" + zip + "' | tail -n 1 > '" + out + "'") != 0)
        return UINT64_MAX;
    return std::stoull(read_file(out));
}

void put32(std::string &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void put16(std::string &b, size_t off, uint16_t v)
{
    b[off] = static_cast<char>(v & 0xff);
    b[off + 1] = static_cast<char>(v >> 8);
}

uint32_t get32(const std::string &b, size_t off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(b[off + i]);
    return v;
}

class CfsZip : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        write_file(dir / "piece", std::string(70000, 'p') + "tail");
        write_file(dir / "piece.meta", "movie.ts 70004 /dest 0 1 0 0123\n");
        ASSERT_EQ(sh(dir.path(), "zip -q good.zip piece piece.meta"), 0);
        good = read_file(dir / "good.zip");
    }
    std::string good;
};

} // namespace

TEST_F(CfsZip, ListingAgreesWithUnzip)
{
    mkdir((dir / "sub").c_str(), 0755);
    write_file(dir / "sub/inner", "abc");
    ASSERT_EQ(symlink("piece", (dir / "link").c_str()), 0);
    struct Case {
        const char *what;
        const char *make; /* shell line making z.zip in the folder */
        std::vector<std::string> names;
    } cases[] = {
        {"two files", "zip -q z.zip piece piece.meta", {"piece", "piece.meta"}},
        {"a folder and a comment", "zip -q -r z.zip piece sub && echo 'a comment' | zip -q -z z.zip",
         {"piece", "sub/", "sub/inner"}},
        {"zip64 records", "zip -q -fz z.zip piece piece.meta", {"piece", "piece.meta"}},
        {"streamed, with a data descriptor", "cat piece | zip -q z.zip -", {"-"}},
        {"a link stored as a link", "zip -q -y z.zip piece link", {"piece", "link"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir / "z.zip").c_str());
        ASSERT_EQ(sh(dir.path(), c.make), 0);
        std::vector<CfsZipEntry> entries;
        ASSERT_TRUE(cfs_zip_list((dir / "z.zip").c_str(), &entries));
        std::vector<std::string> names;
        for (auto &e : entries) {
            names.push_back(e.name);
            EXPECT_EQ(e.link, e.name == "link") << e.name;
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(cfs_zip_total_size(entries), unzip_total(dir / "z.zip", dir.path()));
    }
}

TEST_F(CfsZip, DamagedZipsAreRefused)
{
    /* the good zip: [local records][directory: 2 entries][end record, 22 bytes] */
    const size_t end = good.size() - 22;
    ASSERT_EQ(get32(good, end), 0x06054b50u);
    const size_t cd = get32(good, end + 16);
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"empty", [](std::string &z) { z.clear(); }},
        {"cut in half", [](std::string &z) { z.resize(z.size() / 2); }},
        {"last byte missing", [](std::string &z) { z.pop_back(); }},
        {"no end record", [&](std::string &z) { put32(z, end, 0); }},
        {"comment longer than the file", [&](std::string &z) { put16(z, end + 20, 1); }},
        {"second disk", [&](std::string &z) { put16(z, end + 4, 1); }},
        {"entries on this disk differ", [&](std::string &z) { put16(z, end + 8, 1); }},
        {"directory past the end record", [&](std::string &z) { put32(z, end + 16, static_cast<uint32_t>(cd + 1)); }},
        {"directory longer than the file", [&](std::string &z) { put32(z, end + 12, 0x7fffffff); }},
        {"more entries than the directory holds", [&](std::string &z) { put16(z, end + 10, 60000); put16(z, end + 8, 60000); }},
        {"three entries declared, two there", [&](std::string &z) { put16(z, end + 10, 3); put16(z, end + 8, 3); }},
        {"entry without its signature", [&](std::string &z) { put32(z, cd, 0x02014b51); }},
        {"name running past the directory", [&](std::string &z) { put16(z, cd + 28, 0xffff); }},
        {"zip64 sizes without their field", [&](std::string &z) { put32(z, cd + 24, 0xffffffff); }},
        {"zip64 end record missing", [&](std::string &z) { put32(z, end + 12, 0xffffffff); }},
        {"zero byte in a name", [&](std::string &z) { z[cd + 46] = '\0'; }},
    };
    for (const Case &c : cases) {
        std::string z = good;
        c.damage(z);
        write_file(dir / "bad.zip", z);
        std::vector<CfsZipEntry> entries;
        EXPECT_FALSE(cfs_zip_list((dir / "bad.zip").c_str(), &entries)) << c.what;
        EXPECT_TRUE(entries.empty()) << c.what;
    }
    /* what is no regular file is not read: a link to the zip, a folder, a FIFO without a writer */
    ASSERT_EQ(symlink((dir / "good.zip").c_str(), (dir / "link.zip").c_str()), 0);
    mkdir((dir / "folder.zip").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir / "fifo.zip").c_str(), 0644), 0);
    for (const char *other : {"link.zip", "folder.zip", "fifo.zip", "missing.zip"}) {
        std::vector<CfsZipEntry> entries;
        EXPECT_FALSE(cfs_zip_list((dir / other).c_str(), &entries)) << other;
    }
    std::vector<CfsZipEntry> entries;
    ASSERT_TRUE(cfs_zip_list((dir / "good.zip").c_str(), &entries));
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(CfsZip, BoundedToolWritesNoFilePastItsBound)
{
    struct Case {
        uint64_t bound;
        long size;
        bool ok;
    } cases[] = {{2500, 2500, false}, {1u << 20, 100000, true}};
    for (const Case &c : cases) {
        std::string out = dir / ("out" + std::to_string(c.bound));
        std::string of = "of=" + out;
        const char *argv[] = {"dd", "if=/dev/zero", of.c_str(), "bs=1000", "count=100", "status=none", nullptr};
        int status = cfs_run_tool_bounded("5", argv, c.bound);
        EXPECT_EQ(status == 0, c.ok) << c.bound << ": status " << status;
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.size) << c.bound;
    }
}
