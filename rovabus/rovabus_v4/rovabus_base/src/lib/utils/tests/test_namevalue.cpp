#include "utils/namevalue.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using rbus_test::capture_stream;

namespace {

/* "name=value" per element, in iteration order. */
std::vector<std::string> walk(t_nv_list *l)
{
    std::vector<std::string> out;
    for (t_namevalue *nv = namevalue_iterate(l, nullptr); nv; nv = namevalue_iterate(l, nv))
        out.push_back(std::string(nv->name) + "=" + nv->value);
    return out;
}

using V = std::vector<std::string>;

struct List {
    t_nv_list *l = namevalue_create();
    ~List() { namevalue_release(l); }
};

} // namespace

TEST(NameValue, OrderAndInPlaceUpdates)
{
    List x;
    EXPECT_EQ(namevalue_iterate(x.l, nullptr), nullptr);
    namevalue_add(x.l, "a", "1");
    namevalue_add(x.l, "b", "2");
    t_namevalue *a = namevalue_add(x.l, "a", "3");
    EXPECT_EQ(walk(x.l), (V{"a=3", "b=2"})) << "same length: overwritten in place";
    EXPECT_EQ(a, namevalue_get(x.l, "a"));
    namevalue_add(x.l, "a", "33");
    EXPECT_EQ(walk(x.l), (V{"b=2", "a=33"})) << "another length: moves to the end";
    EXPECT_STREQ(namevalue_get(x.l, "a")->value, "33");
    EXPECT_EQ(namevalue_get(x.l, "zz"), nullptr);
}

TEST(NameValue, ValuesFromTheListItself)
{
    List x;
    t_namevalue *a = namevalue_add(x.l, "alpha", "first value");
    /* the caller's texts may be the element's own */
    namevalue_add(x.l, a->name, a->value);
    EXPECT_EQ(walk(x.l), (V{"alpha=first value"}));
    a = namevalue_get(x.l, "alpha");
    namevalue_add(x.l, a->name, "short");
    EXPECT_EQ(walk(x.l), (V{"alpha=short"}));
}

TEST(NameValue, RemoveGetByValueAndRemoveAll)
{
    List x;
    namevalue_add(x.l, "a", "1");
    namevalue_add(x.l, "b", "2");
    namevalue_add(x.l, "c", "2");
    namevalue_remove(x.l, "absent");
    EXPECT_EQ(walk(x.l), (V{"a=1", "b=2", "c=2"}));
    EXPECT_STREQ(namevalue_get_by_value(x.l, "2")->name, "b");
    EXPECT_EQ(namevalue_get_by_value(x.l, "9"), nullptr);
    namevalue_remove(x.l, "b");
    EXPECT_EQ(walk(x.l), (V{"a=1", "c=2"}));
    EXPECT_STREQ(namevalue_get_by_value(x.l, "2")->name, "c");
    namevalue_removeall(x.l);
    EXPECT_EQ(walk(x.l), V{});
    namevalue_add(x.l, "again", "ok");
    EXPECT_EQ(walk(x.l), V{"again=ok"});
}

TEST(NameValue, ManyNamesStayFindable)
{
    List x;
    for (int i = 0; i < 2000; i++)
        namevalue_add(x.l, ("k" + std::to_string(i)).c_str(), std::to_string(i * 3).c_str());
    for (int i = 0; i < 2000; i += 7) {
        t_namevalue *nv = namevalue_get(x.l, ("k" + std::to_string(i)).c_str());
        ASSERT_NE(nv, nullptr);
        EXPECT_EQ(std::string(nv->value), std::to_string(i * 3));
    }
    auto all = walk(x.l);
    ASSERT_EQ(all.size(), 2000u);
    EXPECT_EQ(all.front(), "k0=0");
    EXPECT_EQ(all.back(), "k1999=5997");
}

TEST(NameValue, Fnv1Hash)
{
    /* FNV-1 (multiply, then XOR): reference values of the 32-bit variant */
    EXPECT_EQ(namevalue_fnv1_hash("", 0), 2166136261u);
    EXPECT_EQ(namevalue_fnv1_hash("a", 1), 0x050c5d7eu);
    EXPECT_EQ(namevalue_fnv1_hash("foobar", 6), 0x31f0b262u);
}

TEST(NameValue, ShallowElements)
{
    List x;
    std::string name = "ROVABUS_X";
    char v1[] = "one", v2[] = "two";
    t_namevalue *e = namevalue_add_shallow(x.l, name.c_str(), v1);
    EXPECT_EQ(e->name, name.c_str()) << "the caller's text itself";
    EXPECT_EQ(e->value, v1);
    namevalue_add(x.l, "deep", "d");
    namevalue_add_shallow(x.l, name.c_str(), v2);
    EXPECT_EQ(namevalue_get(x.l, "ROVABUS_X")->value, v2);
    EXPECT_EQ(walk(x.l), (V{"ROVABUS_X=two", "deep=d"})) << "a shallow update keeps its place";
    namevalue_remove(x.l, "ROVABUS_X");
    EXPECT_STREQ(v2, "two") << "the caller's texts are left alone";

    EXPECT_DEATH(namevalue_add_shallow(x.l, "deep", v1), "nv_elem->shallow_copy == 1");
    namevalue_add_shallow(x.l, "s", v1);
    EXPECT_DEATH(namevalue_add(x.l, "s", "xyz"), "nv_elem->shallow_copy == 0");
}

TEST(NameValue, CustomReleaseCallsTheReleaser)
{
    t_nv_list *l = namevalue_create();
    namevalue_add_shallow(l, "a", strdup("heap a"));
    namevalue_add_shallow(l, "b", strdup("heap b"));
    static std::vector<std::string> released;
    released.clear();
    namevalue_custom_release(l, [](t_namevalue *nv) {
        released.push_back(nv->name);
        free(nv->value);
    });
    EXPECT_EQ(released, (V{"a", "b"}));
}

TEST(NameValue, ReverseAndAddList)
{
    t_nv_list *orig = namevalue_create();
    namevalue_add(orig, "x", "1");
    namevalue_add(orig, "y", "1");
    namevalue_add(orig, "z", "2");
    t_nv_list *p = orig;
    t_nv_list *rev = namevalue_reverse(&p);
    EXPECT_EQ(p, rev);
    EXPECT_NE(rev, orig);
    EXPECT_EQ(walk(rev), (V{"1=y", "2=z"})) << "a repeated value keeps its last name";
    EXPECT_EQ(walk(orig), (V{"x=1", "y=1", "z=2"}));

    namevalue_add_list(rev, orig);
    EXPECT_EQ(walk(rev), (V{"1=y", "2=z", "x=1", "y=1", "z=2"}));
    namevalue_release(rev);
    namevalue_release(orig);
}

TEST(NameValue, DumpLines)
{
    List x;
    namevalue_add(x.l, "which", "inbox");
    namevalue_add(x.l, "*", "file.zip");
    std::string plain = capture_stream([&](FILE *f) { dump_namevalues(x.l, f, nullptr); });
    EXPECT_EQ(plain, "which = inbox\n* = file.zip\n");
    std::string pre = capture_stream([&](FILE *f) { log_namevalues(x.l, f, "uri> "); });
    EXPECT_EQ(pre, "uri> which = inbox\nuri> * = file.zip\n");
}

TEST(NameValue, CallerErrorsStop)
{
    List x;
    EXPECT_DEATH(namevalue_add(nullptr, "a", "b"), "nv_list");
    EXPECT_DEATH(namevalue_add(x.l, nullptr, "b"), "name");
    EXPECT_DEATH(namevalue_add(x.l, "a", nullptr), "value");
    EXPECT_DEATH(namevalue_get(nullptr, "a"), "nv_list");
}

TEST(NameValueListClass, GetValueCopyAndDump)
{
    NameValueList l;
    l.setNameValue("group", "7");
    EXPECT_STREQ(l.getValue("group"), "7");
    EXPECT_STREQ(l.getValue("missing"), "");
    NameValueList copy(l);
    copy.setNameValue("group", "8");
    EXPECT_STREQ(l.getValue("group"), "7");
    EXPECT_STREQ(copy.getValue("group"), "8");
    l = copy;
    EXPECT_STREQ(l.getValue("group"), "8");
    EXPECT_EQ(capture_stream([&](FILE *f) { l.dump(f, "> "); }), "> group = 8\n");
}
