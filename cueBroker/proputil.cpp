#include "proputil.h"

#include <string.h>

#include "arena_allocation.h"
#include "performance_meter.h"
#include "red_black_tree.h"
#include "stringutil.h"
#include "telvolog.h"
#include "tvo_propload.h"

/* Every table of the registry lives in the configuration arena and goes with it as a whole:
 * uthash never frees one by one. */
#define uthash_malloc(size) allocate((size), CONFIGURATION_ARENA)
#define uthash_free(pointer, size) ((void)(pointer), (void)(size))
#define uthash_fatal(message) fatalLog(0, PROPERTY_UTILITIES_CATEGORY, "%s", message)
#include <uthash.h>

namespace {

struct TelvoProperty {
    const char *name; /* interned */
    TelvoPropertySetter setter;
    TelvoPropertyGetter getter;
    UT_hash_handle hh;
};

struct TelvoClass {
    const char *name; /* interned */
    TelvoObjectConstructor constructor;
    TelvoObjectActivator activator;
    TelvoObjectFinalizer finalizer;
    TelvoProperty *properties;
    UT_hash_handle hh;
};

struct TelvoObjectInstance {
    const char *name; /* interned: a class may keep it beyond the registry's life */
    TelvoClass *telvoClass;
    void *object;
    UT_hash_handle hh;
};

struct ConfigurationEntry {
    char *key;
    char *value;
    const char *objectName; /* set when the entry created an object */
};

/* The object whose property lines the creation pass is reading. */
struct CurrentObject {
    const char *key;
    const char *className;
    const char *objectName;
};

TelvoClass *telvoClasses = nullptr;
TelvoObjectInstance *telvoObjects = nullptr;
int instantiating = 0;

char *configurationCopy(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(allocate(n, CONFIGURATION_ARENA));
    memcpy(copy, text, n);
    return copy;
}

TelvoClass *findClass(const char *className)
{
    TelvoClass *found = nullptr;
    if (className)
        HASH_FIND(hh, telvoClasses, className, strlen(className), found);
    return found;
}

TelvoProperty *findProperty(TelvoClass *telvoClass, const char *propertyName)
{
    TelvoProperty *found = nullptr;
    if (telvoClass && propertyName)
        HASH_FIND(hh, telvoClass->properties, propertyName, strlen(propertyName), found);
    return found;
}

TelvoObjectInstance *findInstance(const char *objectName)
{
    TelvoObjectInstance *found = nullptr;
    if (objectName)
        HASH_FIND(hh, telvoObjects, objectName, strlen(objectName), found);
    return found;
}

TelvoObjectInstance *findInstanceLogged(const char *objectName)
{
    TelvoObjectInstance *instance = findInstance(objectName);
    assertLog(instance != nullptr, PROPERTY_UTILITIES_CATEGORY, "Telvo object %s has not been constructed yet",
              objectName ? objectName : "");
    return instance;
}

int keyComparator(const void *storedKey, const void *givenKey)
{
    return strcmp(static_cast<const char *>(storedKey), static_cast<const char *>(givenKey));
}

void setupClassData(const TelvoClassData *row)
{
    registerTelvoClassConstructor(row->name, row->constructor, row->activator, row->finalizer);
}

void setupTelvoClassProperties(const TelvoClassData *row)
{
    for (const TelvoPropertyData *p = row->properties; p && p->name; ++p)
        registerTelvoClassProperty(row->name, p->name, p->setter, p->getter);
}

int loadConfigurationVisitor(void *context, const char *key, const char *value)
{
    RedBlackTree *entries = static_cast<RedBlackTree *>(context);
    ConfigurationEntry *entry = static_cast<ConfigurationEntry *>(findInRedBlackTree(entries, key));
    if (entry) {
        /* a repeated key keeps its place and takes the later value */
        entry->value = configurationCopy(value);
        return 1;
    }
    entry = static_cast<ConfigurationEntry *>(allocate(sizeof(ConfigurationEntry), CONFIGURATION_ARENA));
    entry->key = configurationCopy(key);
    entry->value = configurationCopy(value);
    entry->objectName = nullptr;
    addToRedBlackTree(entries, entry->key, entry);
    return 1;
}

int createConfigurationVisitor(void *context, void *, void *data)
{
    CurrentObject *current = static_cast<CurrentObject *>(context);
    ConfigurationEntry *entry = static_cast<ConfigurationEntry *>(data);
    if (isRegisteredTelvoClass(entry->value)) {
        entry->objectName = constructTelvoObject(entry->value, entry->key);
        /* without an object its property lines have nothing to apply to */
        if (entry->objectName)
            *current = {entry->key, entry->value, entry->objectName};
        else
            *current = {nullptr, nullptr, nullptr};
        return 1;
    }
    if (!current->key)
        return 1;
    const size_t n = strlen(current->key);
    if (strncmp(entry->key, current->key, n) != 0 || entry->key[n] != '.')
        return 1;
    const char *propertyName = entry->key + n + 1;
    if (isRegisteredTelvoClassProperty(current->className, propertyName))
        setPropertyOfTelvoObjectInstance(current->objectName, propertyName, entry->value);
    return 1;
}

int activateConfigurationVisitor(void *context, void *, void *data)
{
    CreatedObjectsVisitor visitor = *static_cast<CreatedObjectsVisitor *>(context);
    ConfigurationEntry *entry = static_cast<ConfigurationEntry *>(data);
    if (!entry->objectName)
        return 1;
    activateTelvoObject(entry->objectName);
    TelvoClass *telvoClass = findClass(entry->value);
    visitor(entry->objectName, telvoClass ? telvoClass->name : entry->value);
    return 1;
}

PerformanceMeter *startMeter(const char *name, PerformanceMeterSite *site) { return startPerformanceMeterAtSite(name, site); }

} // namespace

void registerTelvoClassConstructor(const char *className, TelvoObjectConstructor constructor,
                                   TelvoObjectActivator activator, TelvoObjectFinalizer finalizer)
{
    if (!className)
        return;
    assertLog(constructor != nullptr, PROPERTY_UTILITIES_CATEGORY, "Constructor for class %s cannot be null", className);
    assertLog(activator != nullptr, PROPERTY_UTILITIES_CATEGORY, "Activator for class %s cannot be null", className);
    if (!assertLog(findClass(className) == nullptr, PROPERTY_UTILITIES_CATEGORY,
                   "Namespace clash - there already exists a class named %s", className))
        return;
    TelvoClass *telvoClass = static_cast<TelvoClass *>(allocate(sizeof(TelvoClass), CONFIGURATION_ARENA));
    memset(telvoClass, 0, sizeof *telvoClass);
    telvoClass->name = stringDuplicate(className);
    telvoClass->constructor = constructor;
    telvoClass->activator = activator;
    telvoClass->finalizer = finalizer;
    telvoClass->properties = nullptr;
    HASH_ADD_KEYPTR(hh, telvoClasses, telvoClass->name, strlen(telvoClass->name), telvoClass);
}

void registerTelvoClassProperty(const char *className, const char *propertyName, TelvoPropertySetter setter,
                                TelvoPropertyGetter getter)
{
    if (!className || !propertyName)
        return;
    assertLog(setter != nullptr, PROPERTY_UTILITIES_CATEGORY, "Property %s for class %s cannot have a null setter",
              propertyName, className);
    assertLog(getter != nullptr, PROPERTY_UTILITIES_CATEGORY, "Property %s for class %s cannot have a null getter",
              propertyName, className);
    TelvoClass *telvoClass = findClass(className);
    if (!assertLog(telvoClass != nullptr, PROPERTY_UTILITIES_CATEGORY, "Telvo class %s has not be registered yet", className))
        return;
    if (!assertLog(findProperty(telvoClass, propertyName) == nullptr, PROPERTY_UTILITIES_CATEGORY,
                   "Namespace clash - there already exists a property named %s of class %s", propertyName, className))
        return;
    TelvoProperty *property = static_cast<TelvoProperty *>(allocate(sizeof(TelvoProperty), CONFIGURATION_ARENA));
    memset(property, 0, sizeof *property);
    property->name = stringDuplicate(propertyName);
    property->setter = setter;
    property->getter = getter;
    HASH_ADD_KEYPTR(hh, telvoClass->properties, property->name, strlen(property->name), property);
}

const char *constructTelvoObject(const char *className, const char *objectName)
{
    if (!objectName)
        return nullptr;
    TelvoClass *telvoClass = findClass(className);
    if (!assertLog(telvoClass != nullptr, PROPERTY_UTILITIES_CATEGORY, "Telvo class %s has not be registered yet",
                   className ? className : ""))
        return nullptr;
    if (!assertLog(findInstance(objectName) == nullptr, PROPERTY_UTILITIES_CATEGORY,
                   "Namespace clash - there already exists an object named %s", objectName))
        return nullptr;
    assertLog(strncmp(objectName, telvoClass->name, strlen(telvoClass->name)) == 0, PROPERTY_UTILITIES_CATEGORY,
              "The object %s does not use the namespace of it's class %s", objectName, telvoClass->name);
    TelvoObjectInstance *instance =
        static_cast<TelvoObjectInstance *>(allocate(sizeof(TelvoObjectInstance), CONFIGURATION_ARENA));
    memset(instance, 0, sizeof *instance);
    instance->name = stringDuplicate(objectName);
    instance->telvoClass = telvoClass;
    /* a class registered without a constructor (already reported) builds nothing */
    instance->object = telvoClass->constructor ? telvoClass->constructor(instance->name) : nullptr;
    HASH_ADD_KEYPTR(hh, telvoObjects, instance->name, strlen(instance->name), instance);
    return instance->name;
}

void activateTelvoObject(const char *objectName)
{
    TelvoObjectInstance *instance = findInstanceLogged(objectName);
    if (instance && instance->object && instance->telvoClass->activator)
        instance->telvoClass->activator(instance->object);
}

void finalizeTelvoObject(const char *objectName)
{
    TelvoObjectInstance *instance = findInstanceLogged(objectName);
    if (!instance)
        return;
    if (instance->telvoClass->finalizer && instance->object)
        instance->telvoClass->finalizer(instance->object);
    HASH_DEL(telvoObjects, instance);
}

void *getNamedTelvoObject(const char *objectName)
{
    TelvoObjectInstance *instance = findInstanceLogged(objectName);
    return instance ? instance->object : nullptr;
}

void setPropertyOfTelvoObjectInstance(const char *objectName, const char *propertyName, const char *text)
{
    TelvoObjectInstance *instance = findInstanceLogged(objectName);
    if (!instance)
        return;
    TelvoProperty *property = findProperty(instance->telvoClass, propertyName);
    if (!assertLog(property != nullptr, PROPERTY_UTILITIES_CATEGORY, "Property %s of class %s could not be found",
                   propertyName ? propertyName : "", instance->telvoClass->name))
        return;
    if (property->setter && instance->object)
        property->setter(instance->object, text);
}

const char *getPropertyOfTelvoObjectInstance(const char *objectName, const char *propertyName)
{
    TelvoObjectInstance *instance = findInstanceLogged(objectName);
    if (!instance)
        return nullptr;
    TelvoProperty *property = findProperty(instance->telvoClass, propertyName);
    if (!assertLog(property != nullptr, PROPERTY_UTILITIES_CATEGORY, "Property %s of class %s could not be found",
                   propertyName ? propertyName : "", instance->telvoClass->name))
        return nullptr;
    return (property->getter && instance->object) ? property->getter(instance->object) : nullptr;
}

int isRegisteredTelvoClass(const char *className) { return findClass(className) != nullptr; }

int isRegisteredTelvoClassProperty(const char *className, const char *propertyName)
{
    return findProperty(findClass(className), propertyName) != nullptr;
}

void setupPropertyUtilities(void)
{
    deallocate(CONFIGURATION_ARENA);
    telvoClasses = nullptr;
    telvoObjects = nullptr;
    for (const TelvoClassData *row = telvoClassesData; row->name; ++row) {
        setupClassData(row);
        setupTelvoClassProperties(row);
    }
}

void teardownPropertyUtilities(void)
{
    deallocate(CONFIGURATION_ARENA);
    telvoClasses = nullptr;
    telvoObjects = nullptr;
}

void vanillaObjectVisitor(const char *, const char *) {}

int isConfigurationBeingInstantiated(void) { return instantiating; }

void instantiateConfiguration(const char *path, CreatedObjectsVisitor visitor)
{
    /* Both would use and release the configuration arena: one that starts inside another (a
     * loader reached through a nested dispatch) is refused. */
    if (!assertLog(!instantiating, PROPERTY_UTILITIES_CATEGORY,
                   "The configuration %s cannot be loaded while another configuration is being loaded",
                   path ? path : ""))
        return;
    instantiating = 1;
    static PerformanceMeterSite instantiateSite, loadSite, createSite, activateSite;
    PerformanceMeter *meter = startMeter("com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.instantiateConfiguration",
                                         &instantiateSite);
    const size_t memoryBefore = getConsumedMemory();
    const uint32_t previousArena = setCurrentArena(CONFIGURATION_ARENA);
    setupPropertyUtilities();
    RedBlackTree *entries = createRedBlackTree(keyComparator);
    /* The registry allocates in its arena by name from here on. The classes' own code
     * (constructors, setters, activators) runs in the caller's arena: whatever it takes from
     * the current arena must outlive the configuration arena, which goes at the end. */
    setCurrentArena(previousArena);

    PerformanceMeter *load = startMeter("com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.loadConfiguration", &loadSite);
    if (path)
        processPropertiesLogged(path, entries, loadConfigurationVisitor);
    stopPerformanceMeter(load);

    PerformanceMeter *create =
        startMeter("com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.createConfiguration", &createSite);
    CurrentObject current = {nullptr, nullptr, nullptr};
    forEachMemberOfRedBlackTree(entries, &current, createConfigurationVisitor);
    stopPerformanceMeter(create);

    PerformanceMeter *activate =
        startMeter("com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.activateConfiguration", &activateSite);
    CreatedObjectsVisitor objectVisitor = visitor ? visitor : vanillaObjectVisitor;
    forEachMemberOfRedBlackTree(entries, &objectVisitor, activateConfigurationVisitor);
    stopPerformanceMeter(activate);

    const long long consumed = (long long)getConsumedMemory() - (long long)memoryBefore;
    registerPerformanceMetric(meter, "Memory consumed (in kilobytes)", (int32_t)(consumed >> 10));
    teardownPropertyUtilities();
    stopPerformanceMeter(meter);
    instantiating = 0;
}
