#include "utils/rbus_enum_strs.h"
#include "utils/rbus_strfnxs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<std::string> fields_of(std::string line, const char *seps, int max = 16)
{
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    std::vector<char *> f(max);
    int n = rbus_get_fields(buf.data(), seps, f.data(), max);
    return std::vector<std::string>(f.begin(), f.begin() + n);
}
using V = std::vector<std::string>;
} // namespace

TEST(RbusTrim, Cases)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t\n", ""},
        {"", ""},
        {"\tkeep inner\r\n", "keep inner"},
        {"x", "x"},
        {"  a b  ", "a b"},
        {"\x01\x7f" "ab\x80", "ab"}, /* non-printing bytes go too */
    };
    for (auto &c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        EXPECT_EQ(rbus_trim(buf.data()), c.out) << "[" << c.in << "]";
    }
    EXPECT_EQ(rbus_trim(nullptr), nullptr);
}

TEST(RbusTrim, BoundedVariantDoesNotWrite)
{
    struct Case {
        std::string in;
        int in_len;
        size_t start;
        int len;
    } cases[] = {
        {"  uuid-1 \n", 10, 2, 6},
        {"   ", 3, 3, 0},
        {"abcdef", 3, 0, 3}, /* only the first in_len bytes count */
        {std::string("\0ab\0", 4), 4, 1, 2},
        {"", 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string copy = c.in;
        int out = -1;
        const char *p = rbus_trim_2(copy.data(), c.in_len, &out);
        EXPECT_EQ(p - copy.data(), (ptrdiff_t)c.start);
        EXPECT_EQ(out, c.len);
        EXPECT_EQ(copy, c.in);
    }
}

TEST(RbusFields, GetFields)
{
    EXPECT_EQ(fields_of(",,a, b ,,c", ","), (V{"a", "b", "c"}));
    EXPECT_EQ(fields_of("k = v ; w", "=;"), (V{"k", "v", "w"}));
    EXPECT_EQ(fields_of(",,,", ","), V{});
    EXPECT_EQ(fields_of("a,b,c,d", ",", 2), (V{"a", "b"}));
    EXPECT_EQ(fields_of("one", ","), V{"one"});
}

TEST(RbusFields, NameValueTuples)
{
    char input[] = "a=1, b = 2 ,,novalue,=x, c==3,d=4=5";
    char *names[8], *values[8];
    int n = rbus_get_name_value_tuples(input, names, values, 8);
    ASSERT_EQ(n, 4);
    V got;
    for (int i = 0; i < n; i++)
        got.push_back(std::string(names[i]) + ":" + values[i]);
    EXPECT_EQ(got, (V{"a:1", "b:2", "c:3", "d:4"}));
    char again[] = "a=1,b=2,c=3";
    EXPECT_EQ(rbus_get_name_value_tuples(again, names, values, 2), 2);
}

TEST(RbusFields, NumFieldsAndField)
{
    struct Case {
        const char *str, *seps;
        int count, max_len;
    } cases[] = {
        {"a,b,", ",", 2, 1}, {",a", ",", 2, 1}, {"a", ",", 1, 1},     {"", ",", 0, 0},
        {"ab::c", "::", 2, 2}, {"x,,yyy", ",", 3, 3}, {"abc", "", 1, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.str);
        int max_len = 0;
        EXPECT_EQ(rbus_get_num_fields(c.str, c.seps, &max_len), c.count);
        EXPECT_EQ(max_len, c.max_len);
        EXPECT_EQ(rbus_get_num_fields(c.str, c.seps, nullptr), c.count);
    }
    int keep = 10;
    rbus_get_num_fields("a,b", ",", &keep);
    EXPECT_EQ(keep, 10) << "the longest length is raised, never reset";

    int len = -1;
    const char *s = "//box/inbox//file";
    const char *f = rbus_get_field(s, "/", 1, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f, len), "inbox");
    f = rbus_get_field(s, "/", 2, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f, len), "file");
    EXPECT_EQ(rbus_get_field(s, "/", 3, &len), nullptr);
    EXPECT_EQ(rbus_get_field("", "/", 0, &len), nullptr);
    EXPECT_EQ(rbus_get_field("///", "/", 0, &len), nullptr);
}

TEST(RbusStr, AtoiSubstr)
{
    struct Case {
        const char *str;
        int offset, len;
        bool ok;
        int value;
    } cases[] = {
        {"id1234xyz", 2, 4, true, 1234}, {"id1234", 2, -1, true, 1234}, {"-17", 0, -1, true, -17},
        {"", 0, -1, false, 0},           {"12", 1, 2, false, 0},        {"12", 3, -1, false, 0},
        {"12", 2, -1, false, 0},         {"1a", 0, -1, false, 0},       {"99999999999", 0, -1, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " " + std::to_string(c.offset) + " " + std::to_string(c.len));
        int v = -99;
        EXPECT_EQ(rbus_atoi_substr(c.str, &v, c.offset, c.len), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(RbusStr, ReplaceSpacesWithDots)
{
    char s[] = "a b\tc\nd";
    EXPECT_STREQ(rbus_replace_spaces_with_dots(s), "a.b.c.d");
}

TEST(RbusStr, Replace)
{
    char out4[4], out5[5];
    EXPECT_EQ(rbus_str_replace("a$b", "$", "xy", out4, sizeof out4), nullptr);
    EXPECT_STREQ(rbus_str_replace("a$b", "$", "xy", out5, sizeof out5), "axyb");

    char out[64];
    struct Case {
        const char *in, *key, *value, *out;
    } cases[] = {
        {"$D/$D", "$D", "/data", "/data//data"},
        {"aaa", "a", "aa", "aaaaaa"}, /* inserted text is not scanned again */
        {"none", "$X", "y", "none"},
        {"$X", "$X", "", ""},
    };
    for (auto &c : cases)
        EXPECT_STREQ(rbus_str_replace(c.in, c.key, c.value, out, sizeof out), c.out) << c.in;
    EXPECT_DEATH(rbus_str_replace("x", "", "y", out, sizeof out), "\\*key");
}

TEST(RbusStr, ReplaceKeys)
{
    const char *keys[] = {"$A", "$B"};
    const char *values[] = {"<$B>", "b"};
    char out[32];
    /* a value holding a later key is replaced again */
    EXPECT_STREQ(rbus_str_replace_keys("$A-$B", keys, values, 2, out, sizeof out), "<b>-b");
    EXPECT_EQ(rbus_str_replace_keys("$A", keys, values, 0, out, sizeof out), nullptr);
    char small[6];
    EXPECT_EQ(rbus_str_replace_keys("$A$A", keys, values, 2, small, sizeof small), nullptr);
    EXPECT_DEATH(rbus_str_replace_keys("123456", keys, values, 2, small, sizeof small), "strlen\\(input\\) < output_len");
}

TEST(RbusStr, AnyKeysPresent)
{
    const char *keys[] = {"$B", "$A"};
    const char *in = "x$Ay$B";
    EXPECT_EQ(rbus_any_keys_present(in, keys, 2), in + 4) << "first key in key order, not in text order";
    EXPECT_EQ(rbus_any_keys_present("xyz", keys, 2), nullptr);
    EXPECT_EQ(rbus_any_keys_present(in, keys, 0), nullptr);
}

TEST(RbusUrl, MatchTemplate)
{
    struct Case {
        const char *tmpl, *url;
        bool match;
    } cases[] = {
        {"/rova/*/inbox", "/rova/42/inbox", true},
        {"/rova/*/inbox", "/rova/42/inbox?x=1", true},
        {"/rova/*/inbox", "/rova/42/inbox/more", false},
        {"/rova/*/inbox", "/rova/42", false},
        {"/rova/*/inbox", "/rova//inbox", true},
        {"/rova/*", "/rova/file.ts", true},
        {"/rova/*", "/rova/file.ts?q", true},
        {"/rova/*", "/rova/a/b", false},
        {"/rova/*/x", "/rova/abc?q", false},
        {"/rova/inbox", "/rova/inbox", true},
        {"/rova/inbox", "/rova/inbo", false},
        {"/rova/inbox", "/rova/inboxes", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(rbus_match_url(c.tmpl, c.url), c.match) << c.tmpl << " vs " << c.url;
}

TEST(RbusRegex, BasicSyntax)
{
    regex_t *re = rbus_compile_regex("^ad_[0-9]*\\.ts$");
    ASSERT_NE(re, nullptr);
    EXPECT_TRUE(rbus_regex_match("ad_12.ts", re));
    EXPECT_FALSE(rbus_regex_match("ad_12.tsx", re));
    rbus_free_compiled_regex(re);
    regex_t *any = rbus_compile_regex("b+");
    EXPECT_TRUE(rbus_regex_match("ab+c", any)) << "basic syntax: + is a plain character";
    EXPECT_FALSE(rbus_regex_match("abbc", any));
    rbus_free_compiled_regex(any);
    EXPECT_EQ(rbus_compile_regex("a\\{1"), nullptr);
}

TEST(RbusEnum, Names)
{
    struct Case {
        int ns, value;
        const char *text;
    } cases[] = {
        {ROVABUS_EN_METHOD, 8, "ROVABUS_METHOD_PUT"},
        {ROVABUS_EN_METHOD, 10, nullptr},
        {ROVABUS_EN_METHOD, 11, nullptr},
        {ROVABUS_EN_METHOD, 0, "ROVABUS_METHOD_???"},
        {ROVABUS_EN_NAMESPACE, 0, "ROVABUS_NAMESPACE_ROVA"},
        {ROVABUS_EN_TAG, 7, "ROVABUS_TAGID_EOPD"},
        {ROVABUS_EN_CONTENT_TYPE, 8, "ROVABUS_CTYPE_RAW_MPEG188"},
        {ROVABUS_EN_LOG_CMD, 2, "rova_dr_cmd"},
        {ROVABUS_EN_LOG_CMD, 24, "rp_loc"},
        {ROVABUS_EN_LOG_CMD, 25, nullptr},
        {ROVABUS_EN_DU_EVENT, 4, "du_rp_serf"},
        {ROVABUS_EN_DR_EVENT, 1, "rp_rcvd"},
        {ROVABUS_EN_DR_EVENT, 8, "int_err"},
        {ROVABUS_EN_QNCINTF_SESSION_STATE, 3, "xferring"},
        {ROVABUS_EN_ALL, 0, nullptr},
        {-1, 0, nullptr},
        {ROVABUS_EN_TAG, -1, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ns) + "/" + std::to_string(c.value));
        const char *s = rbus_get_enum_str(c.ns, c.value);
        if (c.text)
            EXPECT_STREQ(s, c.text);
        else
            EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(g_rbus_enum_namespace_table[ROVABUS_EN_METHOD].num_strs, 11);
    EXPECT_EQ(g_rbus_enum_namespace_table[ROVABUS_EN_LOG_CMD].type, 1);
}

TEST(RbusEnum, Values)
{
    EXPECT_EQ(rbus_get_enum_value(ROVABUS_EN_METHOD, "ROVABUS_METHOD_GET"), 2);
    EXPECT_EQ(rbus_get_enum_value(ROVABUS_EN_TAG, "ROVABUS_METHOD_GET"), -1);
    EXPECT_EQ(rbus_get_enum_value(ROVABUS_EN_ALL, "rp_rcvd"), 1);
    EXPECT_EQ(rbus_get_enum_value(ROVABUS_EN_ALL, "complete"), 4);
    EXPECT_EQ(rbus_get_enum_value(ROVABUS_EN_ALL, "nothing"), -1);
    EXPECT_EQ(rbus_get_enum_value(9, "rp_rcvd"), -1);
    EXPECT_EQ(rbus_get_enum_value(ROVABUS_EN_DR_EVENT, nullptr), -1);
}
