/* The mapped-array allocator: file sizes, loading, growth, flushing and its status codes. */
#include "mmap_alloc/rbus_mmapa.h"

#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

using rbus_test::read_file;
using rbus_test::TempDir;
using rbus_test::write_file;

namespace {

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

TEST(RbusMmapA, CreateLoadGrowKeepsEntriesAndFileLength)
{
    TempDir dir;
    std::string path = dir / "pool";
    t_mmapA_status st = MMAPA_INDEX_OUT_OF_BOUNDS;
    t_mmapA_obj *obj = mmapA_alloc(path.c_str(), 100, 3, &st);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(st, MMAPA_OK);
    EXPECT_EQ(file_size(path), 3 * 100 + 1);
    size_t esize = 0;
    int count = 0;
    char *base = static_cast<char *>(mmapA_get_ptr(obj, &esize, &count, &st));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(esize, 100u);
    EXPECT_EQ(count, 3);
    memcpy(base + 200, "third", 6);
    mmapA_flush(obj, 2, 0, &st);
    EXPECT_EQ(st, MMAPA_OK);
    EXPECT_EQ(read_file(path).substr(200, 5), "third") << "the entry is in the file";
    mmapA_flush(obj, 3, 0, &st);
    EXPECT_EQ(st, MMAPA_INDEX_OUT_OF_BOUNDS);
    mmapA_flush(obj, -1, 1, &st);
    EXPECT_EQ(st, MMAPA_OK);

    int relocated = 0;
    EXPECT_EQ(mmapA_realloc(obj, 2, &relocated, &st), obj) << "no shrinking";
    EXPECT_EQ(relocated, 0);
    obj = mmapA_realloc(obj, 7, &relocated, &st);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(relocated, 1);
    EXPECT_EQ(file_size(path), 7 * 100 + 1);
    base = static_cast<char *>(mmapA_get_ptr(obj, nullptr, &count, &st));
    EXPECT_EQ(count, 7);
    EXPECT_STREQ(base + 200, "third");
    mmapA_release(obj, &st);
    EXPECT_EQ(st, MMAPA_OK);

    obj = mmapA_load(path.c_str(), 100, &count, &st);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(count, 7) << "701 bytes hold 7 entries of 100";
    EXPECT_STREQ(static_cast<char *>(mmapA_get_ptr(obj, nullptr, nullptr, &st)) + 200, "third");
    mmapA_release(obj, &st);
}

TEST(RbusMmapA, FailuresReportTheirStatus)
{
    TempDir dir;
    t_mmapA_status st = MMAPA_OK;
    int count = -1;
    EXPECT_EQ(mmapA_load((dir / "missing").c_str(), 928, &count, &st), nullptr);
    EXPECT_EQ(st, MMAPA_OPEN_FAILED);

    write_file(dir / "short", std::string(500, '\0'));
    EXPECT_EQ(mmapA_load((dir / "short").c_str(), 928, &count, &st), nullptr);
    EXPECT_EQ(st, MMAPA_INSUFFICIENT_SIZE_FOR_LOADING);

    EXPECT_EQ(mmapA_alloc((dir / "no/such/folder").c_str(), 928, 4, &st), nullptr);
    EXPECT_EQ(st, MMAPA_OPEN_FAILED);

    t_mmapA_obj *obj = mmapA_alloc((dir / "pool").c_str(), 928, 2, &st);
    ASSERT_NE(obj, nullptr);
    obj->signature = 0;
    int relocated = 0;
    EXPECT_EQ(mmapA_get_ptr(obj, nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st, MMAPA_OBJECT_CORRUPTED);
    mmapA_flush(obj, 0, 0, &st);
    EXPECT_EQ(st, MMAPA_OBJECT_CORRUPTED);
    EXPECT_EQ(mmapA_realloc(obj, 9, &relocated, &st), obj);
    EXPECT_EQ(st, MMAPA_OBJECT_CORRUPTED);
    mmapA_release(obj, &st);
    EXPECT_EQ(st, MMAPA_OBJECT_CORRUPTED);
    obj->signature = MMAPA_SIGNATURE;
    mmapA_release(obj, &st);
    EXPECT_EQ(st, MMAPA_OK);
}

TEST(RbusMmapADeathTest, BrokenContractsStop)
{
    t_mmapA_status st;
    EXPECT_DEATH(mmapA_alloc("/tmp/x", 0, 4, &st), "");
    EXPECT_DEATH(mmapA_alloc("/tmp/x", 928, 0, &st), "");
    EXPECT_DEATH(mmapA_alloc(nullptr, 928, 4, &st), "");
}
