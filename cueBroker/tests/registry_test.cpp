/* The object registry on classes of its own: what a configuration file creates, in which
 * order objects are built, configured, activated and visited, and what it reports. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "log_setup.h"
#include "arena_allocation.h"
#include "performance_meter.h"
#include "proputil.h"
#include "red_black_tree.h"
#include "tvo_log_capture.h"

namespace {

#define ASSERT_CATEGORY "com.telvo.rova.assert.utils.PropertyUtilities"

std::vector<std::string> steps;

struct TestObject {
    const char *name; /* the name as the registry handed it over */
    std::string className;
    std::string state;
    const char *nestedPath;
};
TestObject objects[16];
int objectCount = 0;

void *makeObject(const char *className, const char *name)
{
    TestObject *o = &objects[objectCount++];
    *o = {name, className, "", nullptr};
    steps.push_back("construct " + std::string(name));
    return o;
}
void *gateConstructor(const char *name) { return makeObject("Gate", name); }
void *counterConstructor(const char *name) { return makeObject("Counter", name); }
void *nestingConstructor(const char *name) { return makeObject("Nesting", name); }

void activate(void *object) { steps.push_back("activate " + std::string(static_cast<TestObject *>(object)->name)); }

void setState(void *object, const char *text)
{
    auto *o = static_cast<TestObject *>(object);
    o->state = text;
    steps.push_back("set " + std::string(o->name) + " " + text);
}
const char *getState(void *object) { return static_cast<TestObject *>(object)->state.c_str(); }

const char *nestedPath = nullptr;
void activateNesting(void *object)
{
    activate(object);
    instantiateConfiguration(nestedPath, nullptr);
}

/* A class that builds a container from the current arena when activated. */
RedBlackTree *keptTree = nullptr;
int compareWords(const void *a, const void *b) { return (a > b) - (a < b); }
void activateKeeper(void *object)
{
    activate(object);
    keptTree = createRedBlackTree(compareWords);
    addToRedBlackTree(keptTree, (void *)1, (void *)1);
}

void visitor(const char *objectName, const char *className)
{
    steps.push_back("visit " + std::string(objectName) + " " + className);
}

const TelvoPropertyData gateProperties[] = {
    {"GateInitialState", setState, getState},
    {"GateLabel", setState, getState},
    {nullptr, nullptr, nullptr},
};
const TelvoPropertyData counterProperties[] = {
    {"CounterCount", setState, getState},
    {nullptr, nullptr, nullptr},
};
const TelvoPropertyData noProperties[] = {{nullptr, nullptr, nullptr}};

} // namespace

/* The registry's class table for this binary: it stands in for the program's own (the
 * library's table is then never linked in). */
const TelvoClassData telvoClassesData[] = {
    {"com.example.Gate", gateConstructor, activate, nullptr, gateProperties},
    {"com.example.Counter", counterConstructor, activate, nullptr, counterProperties},
    {"com.example.Nesting", nestingConstructor, activateNesting, nullptr, noProperties},
    {"com.example.Keeper", counterConstructor, activateKeeper, nullptr, noProperties},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps.clear();
        objectCount = 0;
        char dir[] = "/tmp/registry_testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        for (const auto &f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string file(const std::string &text)
    {
        std::string path = dir_ + "/c" + std::to_string(files_.size()) + ".properties";
        FILE *f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(Registry, ObjectLineAndItsPropertyInEitherOrderBuildThenSetThenActivate)
{
    const char *objectLine = "com.example.Gate.g = com.example.Gate\n";
    const char *propertyLine = "com.example.Gate.g.GateInitialState = open\n";
    for (int propertyFirst = 0; propertyFirst < 2; ++propertyFirst) {
        SCOPED_TRACE(propertyFirst);
        steps.clear();
        objectCount = 0;
        TvoLogCapture asserts(ASSERT_CATEGORY);
        std::string text = propertyFirst ? std::string(propertyLine) + objectLine : std::string(objectLine) + propertyLine;
        instantiateConfiguration(file(text).c_str(), visitor);
        EXPECT_EQ(steps, (std::vector<std::string>{"construct com.example.Gate.g", "set com.example.Gate.g open",
                                                   "activate com.example.Gate.g",
                                                   "visit com.example.Gate.g com.example.Gate"}));
        EXPECT_TRUE(asserts.Lines().empty());
    }
}

TEST_F(Registry, AllBuiltBeforeAnyActivatedAndActivationFollowsNameOrder)
{
    instantiateConfiguration(file("com.example.Gate.b = com.example.Gate\n"
                                  "com.example.Counter.z = com.example.Counter\n"
                                  "com.example.Counter.z.CounterCount = 4\n"
                                  "com.example.Gate.a = com.example.Gate\n")
                                 .c_str(),
                             visitor);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "construct com.example.Counter.z", "set com.example.Counter.z 4", "construct com.example.Gate.a",
                         "construct com.example.Gate.b", "activate com.example.Counter.z",
                         "visit com.example.Counter.z com.example.Counter", "activate com.example.Gate.a",
                         "visit com.example.Gate.a com.example.Gate", "activate com.example.Gate.b",
                         "visit com.example.Gate.b com.example.Gate"}));
}

/* Lines the registry ignores: a repeated key's earlier value, another class's property, a
 * property the class lacks, values that name no class, keys of no object. None is reported. */
TEST_F(Registry, IgnoredLinesAndRepeatedKeysAreSilent)
{
    TvoLogCapture asserts(ASSERT_CATEGORY);
    instantiateConfiguration(file("com.example.Gate.g = com.example.Gate\n"
                                  "com.example.Gate.g.GateInitialState = open\n"
                                  "com.example.Gate.g.CounterCount = 9\n"
                                  "com.example.Gate.g.NoSuchProperty = 1\n"
                                  "com.example.Gate.gX = com.example.Unknown\n"
                                  "com.example.Gate.gXGateLabel = x\n"
                                  "unrelated.key = value\n"
                                  "com.example.Gate.g.GateInitialState = closed\n")
                                 .c_str(),
                             visitor);
    EXPECT_EQ(steps, (std::vector<std::string>{"construct com.example.Gate.g", "set com.example.Gate.g closed",
                                               "activate com.example.Gate.g",
                                               "visit com.example.Gate.g com.example.Gate"}));
    EXPECT_TRUE(asserts.Lines().empty());
}

/* '-' sorts before '.': the second object's lines come between the first object line and the
 * first object's property lines, which then no longer follow their object. */
TEST_F(Registry, HyphenatedSecondObjectHidesTheFirstObjectsProperties)
{
    instantiateConfiguration(file("com.example.Gate.g = com.example.Gate\n"
                                  "com.example.Gate.g.GateInitialState = open\n"
                                  "com.example.Gate.g-2 = com.example.Gate\n"
                                  "com.example.Gate.g-2.GateInitialState = closed\n")
                                 .c_str(),
                             nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"construct com.example.Gate.g", "construct com.example.Gate.g-2",
                                               "set com.example.Gate.g-2 closed", "activate com.example.Gate.g",
                                               "activate com.example.Gate.g-2"}));
    EXPECT_EQ(objects[0].state, "");
}

TEST_F(Registry, ObjectOutsideItsClassNamespaceIsBuiltAfterTheAssertion)
{
    TvoLogCapture asserts(ASSERT_CATEGORY);
    instantiateConfiguration(file("myGate = com.example.Gate\nmyGate.GateInitialState = open\n").c_str(), visitor);
    EXPECT_EQ(steps, (std::vector<std::string>{"construct myGate", "set myGate open", "activate myGate",
                                               "visit myGate com.example.Gate"}));
    auto lines = asserts.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LOG4C_PRIORITY_ERROR);
    EXPECT_EQ(lines[0].second, "The object myGate does not use the namespace of it's class com.example.Gate");
}

TEST_F(Registry, MissingOrEmptyFileCreatesNothingAndNeverVisits)
{
    for (const std::string &path : {dir_ + "/absent.properties", file(""), file("# only a comment\n")}) {
        SCOPED_TRACE(path);
        instantiateConfiguration(path.c_str(), visitor);
        EXPECT_TRUE(steps.empty());
    }
}

/* An object keeps the name it was built with after the registry and its arena are gone and
 * the arena's blocks serve the next file. */
TEST_F(Registry, ObjectNamesOutliveTheRegistryAndItsLookups)
{
    instantiateConfiguration(file("com.example.Gate.kept = com.example.Gate\n").c_str(), nullptr);
    instantiateConfiguration(file("com.example.Gate.other = com.example.Gate\n"
                                  "com.example.Gate.other.GateLabel = xxxxxxxxxxxxxxxxxxxxxxxxx\n")
                                 .c_str(),
                             nullptr);
    ASSERT_EQ(objectCount, 2);
    EXPECT_STREQ(objects[0].name, "com.example.Gate.kept");
    EXPECT_FALSE(isRegisteredTelvoClass("com.example.Gate"));
    TvoLogCapture asserts(ASSERT_CATEGORY);
    EXPECT_EQ(getNamedTelvoObject("com.example.Gate.kept"), nullptr);
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "Telvo object com.example.Gate.kept has not been constructed yet"));
}

/* What a class builds from the current arena while it is created or activated stays when the
 * configuration arena is released and its blocks serve the next file. */
TEST_F(Registry, ClassCodeRunsOutsideTheConfigurationArena)
{
    const uint32_t previous = setCurrentArena(SELF_TEST_ARENA);
    instantiateConfiguration(file("com.example.Keeper.k = com.example.Keeper\n").c_str(), nullptr);
    EXPECT_EQ(getCurrentArena(), (uint32_t)SELF_TEST_ARENA);
    instantiateConfiguration(file("com.example.Gate.a = com.example.Gate\ncom.example.Gate.b = com.example.Gate\n"
                                  "com.example.Gate.a.GateLabel = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n")
                                 .c_str(),
                             nullptr);
    ASSERT_NE(keptTree, nullptr);
    addToRedBlackTree(keptTree, (void *)2, (void *)2);
    EXPECT_EQ(memberCountOfRedBlackTree(keptTree), 2);
    EXPECT_EQ(findInRedBlackTree(keptTree, (void *)1), (void *)1);
    setCurrentArena(previous);
    deallocate(SELF_TEST_ARENA);
}

TEST_F(Registry, InterfaceReportsEachMisuseAndChangesNothing)
{
    setupPropertyUtilities();
    TvoLogCapture asserts(ASSERT_CATEGORY);
    struct Case {
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {[] { registerTelvoClassConstructor("com.example.Gate", gateConstructor, activate, nullptr); },
         "Namespace clash - there already exists a class named com.example.Gate"},
        {[] { registerTelvoClassConstructor("com.example.Bare", nullptr, activate, nullptr); },
         "Constructor for class com.example.Bare cannot be null"},
        {[] { registerTelvoClassConstructor("com.example.Bare2", counterConstructor, nullptr, nullptr); },
         "Activator for class com.example.Bare2 cannot be null"},
        {[] { registerTelvoClassProperty("com.example.None", "P", setState, getState); },
         "Telvo class com.example.None has not be registered yet"},
        {[] { registerTelvoClassProperty("com.example.Gate", "GateLabel", setState, getState); },
         "Namespace clash - there already exists a property named GateLabel of class com.example.Gate"},
        {[] { registerTelvoClassProperty("com.example.Gate", "GateNoSetter", nullptr, getState); },
         "Property GateNoSetter for class com.example.Gate cannot have a null setter"},
        {[] { registerTelvoClassProperty("com.example.Gate", "GateNoGetter", setState, nullptr); },
         "Property GateNoGetter for class com.example.Gate cannot have a null getter"},
        {[] { EXPECT_EQ(constructTelvoObject("com.example.None", "com.example.None.x"), nullptr); },
         "Telvo class com.example.None has not be registered yet"},
        {[] {
             ASSERT_NE(constructTelvoObject("com.example.Gate", "com.example.Gate.x"), nullptr);
             EXPECT_EQ(constructTelvoObject("com.example.Counter", "com.example.Gate.x"), nullptr);
         },
         "Namespace clash - there already exists an object named com.example.Gate.x"},
        {[] { setPropertyOfTelvoObjectInstance("com.example.Gate.x", "CounterCount", "1"); },
         "Property CounterCount of class com.example.Gate could not be found"},
        {[] { EXPECT_EQ(getNamedTelvoObject("com.example.Gate.y"), nullptr); },
         "Telvo object com.example.Gate.y has not been constructed yet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        size_t before = asserts.Lines().size();
        c.call();
        auto lines = asserts.Lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().second, c.message);
    }
    /* what was refused changed nothing; what was reported and still added is there */
    EXPECT_TRUE(isRegisteredTelvoClass("com.example.Bare"));
    EXPECT_TRUE(isRegisteredTelvoClassProperty("com.example.Gate", "GateNoSetter"));
    EXPECT_FALSE(isRegisteredTelvoClassProperty("com.example.None", "P"));
    EXPECT_STREQ(static_cast<TestObject *>(getNamedTelvoObject("com.example.Gate.x"))->className.c_str(), "Gate");
    setPropertyOfTelvoObjectInstance("com.example.Gate.x", "GateLabel", "seen");
    EXPECT_STREQ(getPropertyOfTelvoObjectInstance("com.example.Gate.x", "GateLabel"), "seen");
    /* a class registered without functions builds nothing and activates nothing */
    EXPECT_NE(constructTelvoObject("com.example.Bare", "com.example.Bare.o"), nullptr);
    activateTelvoObject("com.example.Bare.o");
    finalizeTelvoObject("com.example.Gate.x");
    EXPECT_EQ(getNamedTelvoObject("com.example.Gate.x"), nullptr);
    teardownPropertyUtilities();
    EXPECT_FALSE(isRegisteredTelvoClass("com.example.Gate"));
}

/* Each load is measured whole and by step, with the memory it took. */
TEST_F(Registry, LoadsAreMeteredWithTheMemoryTheyTook)
{
    logPerformance(); /* forget earlier meters */
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "com.example.Gate.g" + std::to_string(i) + " = com.example.Gate\n";
    for (int i = 0; i < 200; ++i)
        text += "unrelated.key" + std::to_string(i) + " = " + std::string(100, 'v') + "\n";
    instantiateConfiguration(file(text).c_str(), nullptr);
    const std::string perf = "com.telvo.rova.perf.cueBroker.TelvoGeneralEventLibrary.";
    TvoLogCapture whole((perf + "instantiateConfiguration").c_str());
    TvoLogCapture load((perf + "loadConfiguration").c_str()), create((perf + "createConfiguration").c_str()),
        activation((perf + "activateConfiguration").c_str());
    logPerformance();
    for (const TvoLogCapture *c : {&whole, &load, &create, &activation})
        EXPECT_TRUE(c->Has(LOG4C_PRIORITY_INFO, "Occurrence Count 1"));
    int kilobytes = -1;
    for (const auto &l : whole.Lines())
        sscanf(l.second.c_str(), "Memory consumed (in kilobytes) : Max %d", &kilobytes);
    EXPECT_GE(kilobytes, 20); /* 200 entries of more than 100 bytes */
    EXPECT_LT(kilobytes, 200);
}

/* An activation that reaches the loader again (a nested dispatch) must not pull the arena
 * from under the load that is running: the nested one is refused, the outer one completes. */
TEST_F(Registry, LoadInsideALoadIsRefused)
{
    nestedPath = strdup(file("com.example.Counter.inner = com.example.Counter\n").c_str());
    TvoLogCapture asserts(ASSERT_CATEGORY);
    instantiateConfiguration(file("com.example.Nesting.n = com.example.Nesting\n"
                                  "com.example.Nesting.o = com.example.Nesting\n"
                                  "com.example.Nesting.o-after = com.example.Gate\n")
                                 .c_str(),
                             visitor);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "construct com.example.Nesting.n", "construct com.example.Nesting.o",
                         "construct com.example.Nesting.o-after", "activate com.example.Nesting.n",
                         "visit com.example.Nesting.n com.example.Nesting", "activate com.example.Nesting.o",
                         "visit com.example.Nesting.o com.example.Nesting", "activate com.example.Nesting.o-after",
                         "visit com.example.Nesting.o-after com.example.Gate"}));
    EXPECT_EQ(asserts.Lines().size(), 3u); /* two refusals, one name outside its namespace */
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "cannot be loaded while another configuration is being loaded"));
    /* the next load at the top level works */
    steps.clear();
    instantiateConfiguration(nestedPath, visitor);
    EXPECT_EQ(steps, (std::vector<std::string>{"construct com.example.Counter.inner", "activate com.example.Counter.inner",
                                               "visit com.example.Counter.inner com.example.Counter"}));
    free((void *)nestedPath);
}

} // namespace
