/* The object registry of cueBroker (module proputil): the classes of configured objects with
 * their constructor, activator, finaliser and typed properties, and the objects built from one
 * configuration file. The registry lives only during one instantiateConfiguration. */
#ifndef CUEBROKER_PROPUTIL_H
#define CUEBROKER_PROPUTIL_H

#define PROPERTY_UTILITIES_CATEGORY "com.telvo.rova.utils.PropertyUtilities"

/* The constructor gets the object's name as the registry stores it; classes that do not need
 * it ignore it. */
typedef void *(*TelvoObjectConstructor)(const char *objectName);
typedef void (*TelvoObjectActivator)(void *object);
typedef void (*TelvoObjectFinalizer)(void *object);
typedef void (*TelvoPropertySetter)(void *object, const char *text);
/* Returns a text kept for the whole program (interned, or a literal). */
typedef const char *(*TelvoPropertyGetter)(void *object);
/* Called for each activated object: (object name, class name). */
typedef void (*CreatedObjectsVisitor)(const char *objectName, const char *className);

struct TelvoPropertyData {
    const char *name; /* null ends a class's rows */
    TelvoPropertySetter setter;
    TelvoPropertyGetter getter;
};

struct TelvoClassData {
    const char *name; /* null ends the table */
    TelvoObjectConstructor constructor;
    TelvoObjectActivator activator;
    TelvoObjectFinalizer finalizer;
    const TelvoPropertyData *properties;
};

/* The 11 classes of the program, in table order, ended by a row without a name. */
extern const TelvoClassData telvoClassesData[];

void registerTelvoClassConstructor(const char *className, TelvoObjectConstructor constructor,
                                   TelvoObjectActivator activator, TelvoObjectFinalizer finalizer);
void registerTelvoClassProperty(const char *className, const char *propertyName,
                                TelvoPropertySetter setter, TelvoPropertyGetter getter);
const char *constructTelvoObject(const char *className, const char *objectName);
void activateTelvoObject(const char *objectName);
void finalizeTelvoObject(const char *objectName);
void *getNamedTelvoObject(const char *objectName);
void setPropertyOfTelvoObjectInstance(const char *objectName, const char *propertyName, const char *text);
const char *getPropertyOfTelvoObjectInstance(const char *objectName, const char *propertyName);
int isRegisteredTelvoClass(const char *className);
int isRegisteredTelvoClassProperty(const char *className, const char *propertyName);
void setupPropertyUtilities(void);
void teardownPropertyUtilities(void);
/* Loads, creates and activates the objects of one file; visitor null: vanillaObjectVisitor. */
void instantiateConfiguration(const char *path, CreatedObjectsVisitor visitor);
void vanillaObjectVisitor(const char *objectName, const char *className);
/* True while instantiateConfiguration runs: one that starts inside it (from a dispatch nested
 * in an activation or a visitor) is refused. */
int isConfigurationBeingInstantiated(void);

#endif
