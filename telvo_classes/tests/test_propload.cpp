#include "propload_fixture.h"

#include <log4c.h>

#include <cstring>
#include <thread>

using namespace std::string_literals;

namespace {

struct Case {
    const char *name;
    std::string text;
    Pairs expect;
    bool lf_only = false; /* relies on an empty line being absorbed into a line feed */
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        {"spaced", "key = value\n", {{"key", "value"}}},
        {"separators", "k1=value\nk2:value\nk3 value\nk4\tvalue\nk5\fvalue\n",
         {{"k1", "value"}, {"k2", "value"}, {"k3", "value"}, {"k4", "value"}, {"k5", "value"}}},
        {"leading blanks", " \t\f key \t = \f value\n", {{"key", "value"}}},
        {"one more separator dropped", "a==v\nb:=v\nc : v\nd=:v\n", {{"a", "v"}, {"b", "v"}, {"c", "v"}, {"d", "v"}}},
        {"only one more dropped", "a = = v\nb : = v\n", {{"a", "= v"}, {"b", "= v"}}},
        {"empty value", "key=\nk2 \n", {{"key", ""}, {"k2", ""}}},
        {"no separator", "key\nx=1\n", {{"x", "1"}}},
        {"empty key", "=value\n:value\n  =v\n", {}},
        {"escaped separators in key", "a\\=b=c\na\\=\\=b=c\na\\ b\\:c\\\td=e\n",
         {{"a=b", "c"}, {"a==b", "c"}, {"a b:c\td", "e"}}},
        {"other backslash stays in key", "a\\b=c\n", {{"a\\b", "c"}}},
        {"value keeps backslashes", "key=D:\\dir\nk=a\\=b\\:c\n", {{"key", "D:\\dir"}, {"k", "a\\=b\\:c"}}},
        {"trailing blanks kept", "key=value  \n", {{"key", "value  "}}},
        {"continuation", "key=a \\\n   b\nnext=1\n", {{"key", "a b"}, {"next", "1"}}},
        {"continuation in key", "ke\\\n  y=v\n", {{"key", "v"}}},
        {"several continuations", "k=1\\\n 2\\\n\t3\n", {{"k", "123"}}},
        {"empty line absorbed", "a=1\\\n\nx=1\n", {{"a", "1x=1"}}, true},
        {"even backslashes end the line", "k=a\\\\\nn=1\n", {{"k", "a\\\\"}, {"n", "1"}}},
        {"odd backslashes continue", "k=a\\\\\\\n b\n", {{"k", "a\\\\b"}}},
        {"comments", "# one\n  ! two\n\t# three = 3\nk=v\n", {{"k", "v"}}},
        {"comment does not continue", "# note \\\nk=v\n! x\\\nj=w\n", {{"k", "v"}, {"j", "w"}}},
        {"NUL in comment", "# a\0b\nk=v\n"s, {{"k", "v"}}},
        {"no final terminator", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"blank lines", "\n\n\na=1\n\n\n \t\nb=2\n\n", {{"a", "1"}, {"b", "2"}}},
        {"repeated key", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}},
        {"empty file", "", {}},
        {"comment without terminator", "a=1\n# end", {{"a", "1"}}},
    };
    return c;
}

/* The same text with each line feed replaced by `eol`. */
std::string with_line_ends(const std::string &text, const std::string &eol)
{
    std::string out;
    for (char ch : text)
        out += ch == '\n' ? eol : std::string(1, ch);
    return out;
}

Pairs read_all(const std::string &path, int *rc = nullptr)
{
    Collector c;
    int r = processProperties(path.c_str(), &c, collect);
    if (rc)
        *rc = r;
    return c.seen;
}

} // namespace

using PropLoad = PropFiles;

TEST_F(PropLoad, LinesGiveKeysAndValues)
{
    const std::pair<const char *, std::string> ends[] = {{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}, {"LFCR", "\n\r"}};
    for (const auto &end : ends) {
        for (const Case &c : cases()) {
            if (c.lf_only && end.second.size() == 2)
                continue;
            SCOPED_TRACE(std::string(end.first) + ": " + c.name);
            int rc = -1;
            EXPECT_EQ(read_all(write("p.properties", with_line_ends(c.text, end.second)), &rc), c.expect);
            EXPECT_EQ(rc, 0);
        }
    }
}

TEST_F(PropLoad, LongestLinesAccepted)
{
    const std::string v8188(8188, 'v');
    const std::string blanks8190(8190, ' ');
    /* k= plus 4000 a, one backslash and one line feed, 4186 b: 8190 characters stored. */
    const std::string joined = "k=" + std::string(4000, 'a') + "\\\n" + std::string(4186, 'b') + "\n";
    for (const char *eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[1] ? "CRLF" : "LF");
        EXPECT_EQ(read_all(write("a", with_line_ends("k=" + v8188 + "\n", eol))), (Pairs{{"k", v8188}}));
        EXPECT_EQ(read_all(write("b", "k=" + v8188)), (Pairs{{"k", v8188}}));
        EXPECT_EQ(read_all(write("c", with_line_ends("#" + std::string(8189, 'c') + "\nx=1\n", eol))),
                  (Pairs{{"x", "1"}}));
        EXPECT_EQ(read_all(write("d", with_line_ends(blanks8190 + "\nx=1\n", eol))), (Pairs{{"x", "1"}}));
        EXPECT_EQ(read_all(write("e", with_line_ends(joined, eol))),
                  (Pairs{{"k", std::string(4000, 'a') + std::string(4186, 'b')}}));
    }
}

TEST_F(PropLoad, VisitorStopsTheReading)
{
    Collector c;
    c.stop_at = 0;
    c.stop_rc = 0;
    EXPECT_EQ(processProperties(write("p", "a=1\nb=2\nc=3\n").c_str(), &c, collect), 0);
    EXPECT_EQ(c.seen, (Pairs{{"a", "1"}}));
    /* Any positive result goes on. */
    struct Big {
        static int visit(void *ctx, const char *k, const char *v)
        {
            ++*static_cast<int *>(ctx);
            return 42;
        }
    };
    int calls = 0;
    EXPECT_EQ(processProperties(write("q", "a=1\nb=2\n").c_str(), &calls, Big::visit), 0);
    EXPECT_EQ(calls, 2);
}

TEST_F(PropLoad, ContextIsPassedThrough)
{
    struct Probe {
        static int visit(void *ctx, const char *, const char *)
        {
            *static_cast<void **>(ctx) = ctx;
            return 1;
        }
    };
    void *slot = nullptr;
    processProperties(write("p", "a=1\n").c_str(), &slot, Probe::visit);
    EXPECT_EQ(slot, &slot);
}

TEST_F(PropLoad, ThreadsReadDifferentFilesAtOnce)
{
    std::vector<std::string> paths;
    std::vector<Pairs> expect(8);
    for (int t = 0; t < 8; t++) {
        std::string text;
        for (int i = 0; i < 200; i++) {
            std::string k = "k" + std::to_string(t) + "_" + std::to_string(i);
            std::string v = std::string(i % 50, 'x') + std::to_string(t);
            text += k + " = \\\n   " + v + "\n# c\n";
            expect[t].emplace_back(k, v);
        }
        paths.push_back(write("t" + std::to_string(t), text));
    }
    std::vector<int> ok(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 20; r++)
                ok[t] += read_all(paths[t]) == expect[t];
        });
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(ok[t], 20) << "thread " << t;
}

/* The variant of cueBroker: the same reports as log records, and it returns. */
namespace {
struct Record {
    int priority;
    std::string category;
    std::string text;
};
std::vector<Record> g_records;

int capture_append(log4c_appender_t *, const log4c_logging_event_t *e)
{
    g_records.push_back({e->evt_priority, e->evt_category, e->evt_msg});
    return 0;
}
const log4c_appender_type_t capture_type = {"tvo_propload_capture", nullptr, capture_append, nullptr};

const char kCat[] = "com.telvo.rova.assert.utils.PropertiesLoader";

std::string report(const std::string &path, int err)
{
    return "Err:tvo_propload.cpp:processProperties:#:Could not process properties file " + path +
           ". The error was  " + strerror(err);
}

/* The record text with its source line replaced by "#". */
std::string masked(const std::string &text)
{
    size_t a = 0;
    for (int i = 0; i < 3 && a != std::string::npos; i++)
        a = text.find(':', a + (i ? 1 : 0));
    size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos)
        return text;
    return text.substr(0, a + 1) + "#" + text.substr(b);
}
} // namespace

class PropLoadLogged : public PropFiles {
protected:
    static void SetUpTestSuite()
    {
        log4c_appender_type_set(&capture_type);
        log4c_appender_t *app = log4c_appender_get("tvo_propload_capture");
        log4c_appender_set_type(app, &capture_type);
        log4c_category_t *cat = log4c_category_get(kCat);
        log4c_category_set_appender(cat, app);
        log4c_category_set_priority(cat, LOG4C_PRIORITY_TRACE);
        log4c_category_set_additivity(cat, 0);
    }
    void SetUp() override
    {
        PropFiles::SetUp();
        g_records.clear();
    }
    void expect_records(const std::vector<std::string> &texts)
    {
        ASSERT_EQ(g_records.size(), texts.size());
        for (size_t i = 0; i < texts.size(); i++) {
            EXPECT_EQ(g_records[i].priority, 300);
            EXPECT_EQ(g_records[i].category, kCat);
            EXPECT_EQ(masked(g_records[i].text), texts[i]);
        }
    }
};

TEST_F(PropLoadLogged, ReadsLikeTheFatalReader)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Collector col;
        EXPECT_EQ(processPropertiesLogged(write("p", c.text).c_str(), &col, collect), 0);
        EXPECT_EQ(col.seen, c.expect);
    }
    expect_records({});
}

TEST_F(PropLoadLogged, MissingFileIsLoggedAndReturns)
{
    std::string path = dir_ + "/missing.properties";
    Collector c;
    errno = 0;
    EXPECT_EQ(processPropertiesLogged(path.c_str(), &c, collect), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(c.seen.empty());
    expect_records({report(path, ENOENT)});
}

TEST_F(PropLoadLogged, VisitorFailureStopsAndKeepsEarlierSettings)
{
    std::string path = write("p", "a=1\nb=2\nc=3\n");
    Collector c;
    c.stop_at = 1;
    c.stop_rc = -1;
    c.stop_errno = EACCES;
    EXPECT_EQ(processPropertiesLogged(path.c_str(), &c, collect), -1);
    EXPECT_EQ(c.seen, (Pairs{{"a", "1"}, {"b", "2"}}));
    expect_records({report(path, EACCES)});
}

TEST_F(PropLoadLogged, TooLongLineStopsAndKeepsEarlierSettings)
{
    std::string path = write("p", "a=1\n" + std::string(8191, 'x') + "\nb=2\n");
    Collector c;
    EXPECT_EQ(processPropertiesLogged(path.c_str(), &c, collect), -1);
    EXPECT_EQ(c.seen, (Pairs{{"a", "1"}}));
    expect_records({report(path, ENOMEM)});
}

TEST_F(PropLoadLogged, LinesFailingNulChecksAreSkipped)
{
    std::string path = write("p", "a=1\n  \0x=2\nb=2\nc=x\0y\nd=4\ne=5\\\n"s);
    Collector c;
    EXPECT_EQ(processPropertiesLogged(path.c_str(), &c, collect), 0);
    EXPECT_EQ(c.seen, (Pairs{{"a", "1"}, {"b", "2"}, {"d", "4"}}));
    expect_records({"Err:tvo_propload.cpp:processRawLine:#:Expect all lines to terminate with a line feed",
                    "Err:tvo_propload.cpp:processRawLine:#:Expect to terminate with an unescaped line feed",
                    "Err:tvo_propload.cpp:processRawLine:#:Expect to terminate with an unescaped line feed"});
}
