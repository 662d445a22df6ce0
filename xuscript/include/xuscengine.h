/*
 * xuscengine.h - the script engine's runtime tables.
 *
 * Holds the engine table XUScriptEngine (one per dialect, copied into every
 * context), the shared engine data CEngineInfo, the language package
 * XUScriptLanguagePackage (the xuscript.lang record followed by the runtime
 * slots that classes, generated code and package modules call), the
 * indices of its class list, and the script extension instance
 * XUScriptExtension. Also the generated-code macros that reach these
 * tables (LANG_PKG_METHOD, the engine* calls, the language class
 * accessors).
 *
 * Plain C, included by compiled package modules after xuscript.h; it
 * includes xuscript.h itself, so it may come first.
 */
#include "xuscript.h" /* outside the guard: xuscript.h pulls this file in mid-way */
#include "xuscpkg.h"

#ifndef XUSCENGINE_H
#define XUSCENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- engine table */

/* Operations and data of one dialect. The native values are given; the
 * Java table fills the same members with its own. */
struct _XUScriptEngine {
    /* The number after each slot is its byte offset, counted with 8-byte pointers. Compiled
       package modules reach slots by these offsets, so a slot inserted here shifts those behind it
       and modules built earlier would call the wrong one. */
    char (*typeForName)(XUString *typeName);                                     /* 0 */
    /* The caller passes the result type letter by value, so it must be known before the call; only
       the value itself comes back, through result. */
    XUStatus (*callMethod)(XUScriptContext *context, XUString *method, XUString *arguments,
                           int count, char resultType, XUString *resultClass,
                           cVal *result);                                         /* 8 */
    XUStatus (*stringToObject)(XUScriptContext *context, XUString *text,
                               XUScriptObject **object);                          /* 16 */
    XUStatus (*resolveStaticMember)(XUScriptContext *context, XUString *classname,
                                    XUString *membername, char *type,
                                    XUScriptValue *result);                       /* 24 */
    XUScriptObject *(*referenceObject)(XUScriptObject *object);                   /* 32 */
    /* Gets the address of the cell, where referenceObject gets the object itself, so this slot can
       replace what the cell holds. */
    void (*storeObjectReference)(XUScriptObject **cell, XUScriptObject *object);  /* 40 */
    XUString *(*objectToString)(XUScriptContext *context, XUScriptObject *object,
                                XUStatus *status);                                /* 48 */
    /* Fills value and type together. Keep the pair: the slots that take a cVal operand, such as
       compareValues and applyOperator, want its type letter beside it. */
    XUStatus (*parseLiteral)(XUScriptContext *context, XUString *text, cVal *value,
                             char *type);                                         /* 56 */
    XUScriptObject *(*valueToString)(XUScriptContext *context, char type, cVal value,
                                     XUStatus *status);                           /* 64 */
    void (*clearValue)(cVal *cell);                                               /* 72 */
    XUStatus (*loadPackage)(XUScriptContext *context, XUString *name,
                            XUScriptPackageNode *node);                           /* 80 */
    void (*releaseDialect)(XUScriptEngine *engine, XUPoolh pool);                 /* 88 */
    /* The first argument is the environment, ahead of the context. engineResolveClassname supplies
       it from the context's env, so callers of the macro don't pass it. Class and full name come
       back through separate pointers. */
    XUStatus (*resolveClassname)(void *env, XUScriptContext *context, XUString *name,
                                 XUScriptClass **theClass, XUString **fullName);  /* 96 */
    /* The status reports whether the comparison worked and difference carries its outcome, so
       check the status before reading the double. */
    XUStatus (*compareValues)(char typeA, cVal a, char typeB, cVal b,
                              double *difference);                                /* 104 */
    void (*setTrueValue)(cVal *cell);                                             /* 112 */
    XUStatus (*objectsEqual)(XUScriptContext *context, XUScriptObject *a, XUScriptObject *b,
                             XUBoolean *equal);                                   /* 120 */
    XUBoolean (*isArithmeticType)(char type);                                     /* 128 */
    XUStatus (*applyOperator)(XUScriptContext *context, cVal a, char typeA, cVal b, char typeB,
                              XUString *op, cVal *result, char *resultType);      /* 136 */
    /* Takes the address of the object pointer, not the pointer, so the call is able to change the
       caller's variable. Pass a variable whose change you can accept. */
    XUStatus (*stringValue)(XUScriptContext *context, XUScriptObject **object,
                            XUString **text);                                     /* 144 */
    /* The method comes first and the context second, the reverse of the engine slots that lead
       with the context. engineInvokeMethod takes the context first and swaps the two, so take care
       when turning a macro call into a direct one. */
    XUStatus (*invokeMethod)(XUScriptFunction *method, XUScriptContext *context,
                             XUScriptObject *theObject, cVal *args, int numargs,
                             cVal *returnValue);                                  /* 152 */
    /* The same operation as invokeMethod, with the class in the object's place. */
    XUStatus (*invokeStaticMethod)(XUScriptFunction *method, XUScriptContext *context,
                                   XUScriptClass *theClass, cVal *args, int numargs,
                                   cVal *returnValue);                            /* 160 */
    /* Method, signature and class name are plain XUChar text here, while findMethod wants XUString
       pointers for its name and signature. */
    XUStatus (*findAndCall)(XUScriptContext *context, const XUChar *method,
                            const XUChar *signature, const XUChar *className,
                            XUScriptObject *object, cVal *args, int numargs,
                            cVal *returnValue);                                   /* 168 */
    /* Returns a pointer to the member entry and takes no context. The context given to
       engineGetClassMember serves only to find this table. */
    XUScriptClassMember *(*getStaticMember)(XUScriptClass *theClass, XUString *name); /* 176 */
    /* Works on the engine instance through its handle, not on a context, so it can't be called
       with the arguments of the neighbouring slots. */
    XUStatus (*registerPackage)(XUScriptHandle scriptHandle, XUExtensionh extension,
                                XUScriptPackage *package);                        /* 184 */
    XUScriptFunction *(*findMethod)(XUScriptObject *object, XUScriptClass *theClass,
                                    XUString *name, XUString *signature);         /* 192 */
    /* The two letters fill bytes 200 and 201. Six bytes of padding follow, because the next member
       has to start on a multiple of 8, at 208. */
    char objectTypeLetter;                                                        /* 200 */
    char voidTypeLetter;                                                          /* 201 */
    /* Held by value, 120 bytes each: 208 + 120 = 328 for the next name and 328 + 120 = 448 for the
       pointer after it. A change in the size of XUString therefore moves the rest of the table. */
    XUString stringClassName;                                                     /* 208 */
    XUString languagePackageName;                                                 /* 328 */
    /* Typed as the plain record, but LANG_PKG_METHOD casts it to XUScriptLanguagePackage and reads
       slots from byte 64 on. For those macros to work it has to point to a whole language package,
       not to a bare XUScriptPackage. */
    XUScriptPackage *defaultPackageDefinition;                                    /* 448 */
    XUString constructorName;                                                     /* 456 */
    /* Copying the table copies this pointer, not the data behind it, so the copies share one
       CEngineInfo and a change made through one is seen through the others. */
    CEngineInfo *engineData;                                                      /* 576 */
    char booleanTypeLetter;                                                       /* 584 */
    XUString objectClassName;                                                     /* 592 */
    /* Has no class name argument, in contrast to findAndCall; the object and the context are all
       it has to tell which superclass is meant. */
    XUStatus (*callSuperclass)(XUScriptContext *context, const XUChar *method,
                               const XUChar *signature, XUScriptObject *object, cVal *args,
                               int numargs, cVal *returnValue);                   /* 712 */
    /* Looks up by class alone, for callers that have no object at hand; findMethod takes both an
       object and a class. */
    XUScriptFunction *(*findInstanceMethod)(XUScriptClass *theClass, XUString *name,
                                            XUString *signature);                 /* 720 */
};

/* Stops the build when a member has moved. The message is pasted from the arguments: USC_ENGINE_AT
   is given resolveClassname and 96 and reports "engine resolveClassname at 96". */
#define XUSC_ENGINE_AT(field_, off_) \
    XU_STATIC_ASSERT(offsetof(XUScriptEngine, field_) == (off_), "engine " #field_ " at " #off_)
/* The last slot starts at 720 and takes 8 bytes. The table is embedded by value in
   XUScriptExtension and in the contexts, so even a slot added at the end moves what follows the
   table there. */
XU_STATIC_ASSERT(sizeof(XUScriptEngine) == 728, "_XUScriptEngine is 728 bytes");
XUSC_ENGINE_AT(resolveStaticMember, 24);
XUSC_ENGINE_AT(resolveClassname, 96);
XUSC_ENGINE_AT(invokeMethod, 152);
XUSC_ENGINE_AT(invokeStaticMethod, 160);
XUSC_ENGINE_AT(findAndCall, 168);
XUSC_ENGINE_AT(getStaticMember, 176);
XUSC_ENGINE_AT(findMethod, 192);
/* Proves that 25 pointers of 8 bytes stand before the letters: 25 * 8 = 200. A slot added or
   dropped among them fails here even if the slots checked above stayed in place. */
XUSC_ENGINE_AT(objectTypeLetter, 200);
XUSC_ENGINE_AT(stringClassName, 208);
XUSC_ENGINE_AT(defaultPackageDefinition, 448);
/* Covers the third embedded name: constructorName starts at 456, and 456 + 120 = 576. */
XUSC_ENGINE_AT(engineData, 576);
XUSC_ENGINE_AT(objectClassName, 592);
/* objectClassName ends at 592 + 120 = 712, callSuperclass takes 8 bytes, and this slot follows at
   720. */
XUSC_ENGINE_AT(findInstanceMethod, 720);

/* --------------------------------------------------------- engine data */

/* Shared state of the native engine, zero-filled from the instance's pool. */
struct CEngineInfo_S {
    /* Read by xuScriptGetPackageContext through the instance's cEngine, so engineData and this
       field must both be set before that macro is used. */
    XUScriptContext *packageContext;     /* 0: the engine's own native context */
    /* An array of rows, with packageCount in use out of packageCapacity. Rows are held by value,
       so a pointer to a row is good only as long as the array isn't moved to a larger block. */
    XUScriptPackageRow *packageTable;    /* 8 */
    int32_t packageCount;                /* 16 */
    int32_t packageCapacity;             /* 20: starts at XUSC_PACKAGE_TABLE_STEP */
    XULockh packageAddLock;              /* 24: "xuscript package add lock" */
    XUExtensionh xuexml;                 /* 32 */
    XUExtensionh xueavl;                 /* 40 */
    void *reserved;                      /* 48 */
    XUExtensionh xuefnc;                 /* 56 */
    XUExtensionh netagent;               /* 64: Data.sign's, loaded on first use */
    XUBoolean verboseMethodErrors;       /* 72 */
    XUExtensionh xudictionary;           /* 80 */
    /* The zero fill leaves this NULL, which is how a dictionary that hasn't been made yet is
       recognised. */
    void *bundleDictionary;              /* 88: made on first getBundle */
    /* Belongs to packageAddLock although it lies well behind it. To keep its meaning it has to be
       set while the lock is held and cleared before the lock is given up; otherwise it names a
       task that no longer holds it. */
    XUTaskh packageAddLockOwner;         /* 96: holder of the add lock, or NULL */
    XULockh packageLoadLock;             /* 104: "xuscript package load lock" */
    XULockh systemAttributesLock;        /* 112: "xuscript system attributes lock" */
    void *systemAttributes;              /* 120: dictionary */
};
XU_STATIC_ASSERT(sizeof(CEngineInfo) == 128, "CEngineInfo_S is 128 bytes");
/* Three 8-byte units (two pointers and the two 32-bit counters) and six more pointers come first:
   24 + 48 = 72. */
XU_STATIC_ASSERT(offsetof(CEngineInfo, verboseMethodErrors) == 72, "verboseMethodErrors at 72");
/* The flag at 72 is padded to 80, then two pointers lead to 96, so this also checks that padding. */
XU_STATIC_ASSERT(offsetof(CEngineInfo, packageAddLockOwner) == 96, "add lock owner at 96");

/* ----------------------------------------------------- language package */

/* Index of each class in the language package's class list (48 entries,
 * the last NULL). */
enum {
    /* Each value is a position in the classes array read by _getLangClass, and it is compiled into
       modules as a number. Renumbering an entry means changing the list order, the accessor macros
       at the end and the modules together. */
    XUSC_CLASS_OBJECT = 0,
    XUSC_CLASS_ARRAY = 1,
    XUSC_CLASS_VALUEARRAY = 2,
    XUSC_CLASS_OBJECTARRAY = 3,
    XUSC_CLASS_ENUMERATION = 4,
    XUSC_CLASS_VALUEENUMERATION = 5,
    XUSC_CLASS_OBJECTENUMERATION = 6,
    XUSC_CLASS_STRING = 7,
    XUSC_CLASS_NUMBER = 8,
    XUSC_CLASS_BOOLEAN = 9,
    XUSC_CLASS_MATH = 10,
    XUSC_CLASS_DICTIONARY = 11,
    XUSC_CLASS_ATOMIC = 12,
    XUSC_CLASS_DATA = 13,
    XUSC_CLASS_FILE = 14,
    XUSC_CLASS_LOCALE = 15,
    XUSC_CLASS_AUTORELEASELIST = 16,
    XUSC_CLASS_TEXTREADER = 17,
    XUSC_CLASS_XMLDOCUMENT = 18,
    XUSC_CLASS_XMLDOCUMENTNODE = 19,
    XUSC_CLASS_XMLELEMENTNODE = 20,
    XUSC_CLASS_XMLTEXTNODE = 21,
    XUSC_CLASS_XMLPARSER = 22,
    XUSC_CLASS_CLASS = 23,
    XUSC_CLASS_FILEMANAGER = 24,
    XUSC_CLASS_DIRECTORYENTRY = 25,
    XUSC_CLASS_SYSTEM = 26,
    XUSC_CLASS_RANGE = 27,
    XUSC_CLASS_LOCK = 28,
    XUSC_CLASS_EVENT = 29,
    XUSC_CLASS_PROCESS = 30,
    XUSC_CLASS_DECISION = 31,
    XUSC_CLASS_DATE = 32,
    XUSC_CLASS_THREAD = 33,
    XUSC_CLASS_CHARACTER = 34,
    XUSC_CLASS_ARCHIVEENTRY = 35,
    XUSC_CLASS_ARCHIVEFILE = 36,
    XUSC_CLASS_ZIPARCHIVE = 37,
    XUSC_CLASS_SOCKET = 38,
    XUSC_CLASS_UUID = 39,
    XUSC_CLASS_JSONREADER = 40,
    XUSC_CLASS_HTTPHEADERS = 41,
    XUSC_CLASS_HTCONNECTION = 42,
    XUSC_CLASS_JSONPARSER = 43,
    XUSC_CLASS_COLLATOR = 44,
    XUSC_CLASS_LOGGER = 45,
    XUSC_CLASS_POSIXFILE = 46,
    /* One more than the last index, so a loop over the classes runs while the index is below it. A
       further class would take 47, raise this count to 48 and move the NULL to entry 48. */
    XUSC_LANG_CLASS_COUNT = 47   /* entry 47 is the NULL end */
};

/* The xuscript.lang record and the runtime slots, one pointer each, in this
 * order. Objects handed out are unreleased and not autoreleased. */
struct XUScriptLanguagePackage_S {
    /* Must stay first. At offset 0 the same pointer serves as XUScriptPackage and as
       XUScriptLanguagePackage: _getLangClass uses it one way to read the classes, LANG_PKG_METHOD
       the other way to reach the slots. */
    XUScriptPackage package;                                                      /* 0 */

    /* arrays */
    XUScriptObject *(*newObjArray)(XUScriptContext *context, XUScriptUnsigned capacity,
                                   XUStatus *status);                             /* 64 */
    XUScriptObject *(*newValueArray)(XUScriptContext *context, uint32_t capacity,
                                     XUStatus *status);                           /* 72 */
    XUStatus (*arrayAddObj)(XUScriptContext *context, XUScriptObject *array,
                            XUScriptObject *object);                              /* 80 */
    /* The value arrives without a type letter, so the caller has to know what kind of value the
       array holds. */
    XUStatus (*arrayAddValue)(XUScriptContext *context, XUScriptObject *array, cVal value);
    XUStatus (*arrayRemoveObj)(XUScriptContext *context, XUScriptObject *array, uint32_t index);
    XUStatus (*arrayRemoveValue)(XUScriptContext *context, XUScriptObject *array,
                                 uint32_t index);
    /* One slot for values and objects alike: the item is a bare cVal, so the retain flag has to be
       passed along with it. arrayInsertObj takes an object pointer and needs no flag. */
    XUStatus (*arrayInsertItem)(XUScriptContext *context, XUScriptObject *array, cVal item,
                                XUBoolean retain, uint32_t index);
    XUStatus (*arrayInsertArray)(XUScriptContext *context, XUScriptObject *array,
                                 XUScriptObject *source, XUBoolean flag, uint32_t index);
    XUStatus (*arrayInsertObj)(XUScriptContext *context, XUScriptObject *array,
                               XUScriptObject *object, uint32_t index);

    /* enumerations */
    XUScriptObject *(*newEnumeration)(XUScriptContext *context, void *items, uint32_t start,
                                      uint32_t end, XUBoolean objects);           /* 136 */
    void *(*enumerationItems)(XUScriptObject *enumeration);
    uint32_t (*enumerationCount)(XUScriptObject *enumeration);
    uint32_t (*enumerationPosition)(XUScriptObject *enumeration);
    /* The next 8-byte item (an object of an object enumeration). */
    void *(*enumerationNext)(XUScriptContext *context, XUScriptObject *enumeration,
                             XUStatus *status);
    /* Ask this, or look at the status, to find the end. The pointer returned by enumerationNext
       can't tell, because a value item of 0 comes back as NULL too. */
    XUBoolean (*enumerationHasMore)(XUScriptContext *context, XUScriptObject *enumeration);

    /* String objects */
    XUScriptObject *(*stringFromText)(XUScriptContext *context, const XUChar *text,
                                      XUStrSize length, XUStatus *status);        /* 184 */
    XUScriptObject *(*createString)(XUScriptContext *context, XUString *string,
                                    XUStatus *status);                            /* 192 */
    /* The number is a capacity, typed XUScriptUnsigned, not a text length, which the string slots
       type as XUStrSize. */
    XUScriptObject *(*stringWithLength)(XUScriptContext *context, XUScriptUnsigned capacity,
                                        XUStatus *status);                        /* 200 */

    /* object life */
    XUScriptObject *(*allocObject)(XUScriptContext *context, XUScriptClass *theClass,
                                   XUStatus *status);                             /* 208 */
    /* Works on an object that is already allocated and returns only a status. No class is passed,
       so the superclass has to be found from the object. */
    XUStatus (*constructSuperclass)(XUScriptContext *context, XUScriptObject *object,
                                    const XUChar *signature, cVal *params,
                                    int numParams);                               /* 216 */
    /* Takes no context, while releaseObject does. The retainObject macro still asks for one, to
       find the package, and doesn't pass it on. */
    void (*retainObject)(XUScriptObject *object);                                 /* 224 */
    void (*releaseObject)(XUScriptContext *context, XUScriptObject *object);      /* 232 */
    void (*freeObject)(XUScriptContext *context, XUScriptObject *object);         /* 240 */
    /* An object that was handed out unreleased needs one releaseObject or one call of this slot,
       not both; doing both would give up the same reference twice. */
    void (*autorelObject)(XUScriptContext *context, XUScriptObject *object);      /* 248 */
    VariableInfo *(*findObjectMember)(XUScriptObject *object, XUString *name);    /* 256 */
    int (*classMemberCount)(XUScriptClass *theClass, int flags);                  /* 264 */
    /* The signature text selects the constructor that gets params. The autorelease flag is the
       caller's choice here, so with it set the object is an exception to the rule that objects
       come out not autoreleased, and must not be released again for this call. */
    XUScriptObject *(*newObject)(XUScriptContext *context, XUScriptClass *theClass,
                                 cVal *params, int numParams, const XUChar *signature,
                                 XUBoolean autorelease, XUStatus *status);        /* 272 */
    /* Takes the constructor itself in place of a signature. Code that makes many objects of one
       class can call getConstructor once and reuse its result here. */
    XUScriptObject *(*newObjectWithConstructor)(XUScriptContext *context,
                                                XUScriptClass *theClass,
                                                XUScriptFunction *constructor, cVal *params,
                                                int numParams, XUBoolean autorelease,
                                                XUStatus *status);                /* 280 */
    XUScriptFunction *(*findMethod)(XUScriptObject *object, XUScriptClass *theClass,
                                    XUString *name, XUString *signature);         /* 288 */
    XUScriptFunction *(*getConstructor)(XUScriptClass *theClass,
                                        const XUChar *signature);                 /* 296 */
    /* Makes the list object that releaseAutoList, much further down, takes back. */
    XUScriptObject *(*newAutorelease)(XUScriptContext *context, XUStatus *status); /* 304 */
    XUBoolean (*instanceOf)(XUScriptObject *object, XUScriptClass *theClass);     /* 312 */
    XUScriptObject *(*newValueObject)(XUScriptContext *context, char type, cVal value,
                                      XUBoolean autorelease, XUStatus *status);   /* 320 */
    XUScriptObject *(*dataWithBytes)(XUScriptContext *context, void *bytes, XUMemSize count,
                                     XUBoolean copy, XUStatus *status);           /* 328 */

    /* dictionaries; key length -1: up to the NUL */
    XUBoolean (*dictionaryGetObject)(XUScriptObject *dictionary, const XUChar *key,
                                     XUStrSize length, XUScriptObject **object);  /* 336 */
    /* Key and length work as a pair: the text "abc" with length 2 names the key "ab", with -1 the
       key "abc". Use the same form for setting, getting and removing, or the keys won't match. */
    XUStatus (*dictionarySetObject)(XUScriptContext *context, XUScriptObject *dictionary,
                                    const XUChar *key, XUStrSize length,
                                    XUScriptObject *object);
    XUStatus (*dictionaryRemoveKey)(XUScriptContext *context, XUScriptObject *dictionary,
                                    const XUChar *key, XUStrSize length);

    /* XML nodes */
    XUScriptObject *(*xmlDocumentNodes)(XUScriptContext *context, XUScriptObject *document,
                                        XUStatus *status);                        /* 360 */
    XUBoolean (*xmlNodeHasChildren)(XUScriptContext *context, XUScriptObject *node);
    XUScriptObject *(*xmlNodeChildren)(XUScriptContext *context, XUScriptObject *node,
                                       XUStatus *status);
    /* Has no status argument, so the returned pointer is the only sign of how the lookup went. */
    XUScriptObject *(*xmlElementAttribute)(XUScriptContext *context, XUScriptObject *element,
                                           const XUChar *name, XUStrSize length);
    XUScriptObject *(*xmlElementAttributes)(XUScriptContext *context, XUScriptObject *element);
    /* One operation fills both: the node's own name or text. */
    XUScriptObject *(*xmlElementName)(XUScriptContext *context, XUScriptObject *element);
    /* This slot and xmlElementText return an XUString, not a script object, so the result must not
       go to releaseObject, whose macro casts its argument and would accept it without a warning. */
    XUString *(*xmlTextNodeText)(XUScriptContext *context, XUScriptObject *node);
    XUString *(*xmlElementText)(XUScriptContext *context, XUScriptObject *element);
    /* Takes just the object. Use this test and the next one to choose between the element slots
       and xmlTextNodeText before calling them on a node. */
    XUBoolean (*xmlIsElementNode)(XUScriptObject *object);
    XUBoolean (*xmlIsTextNode)(XUScriptObject *object);                           /* 432 */

    /* events */
    XUStatus (*newEvent)(XUScriptContext *context, XUBoolean createPosted, XUBoolean isForeign,
                         XUScriptObject **event, XUBoolean autorelease);          /* 440 */
    XUStatus (*eventCreateKernelEvent)(XUScriptContext *context, XUScriptObject *event);

    XUScriptObject *(*newDictionary)(XUScriptContext *context, XUStatus *status);  /* 456 */
    XUStatus (*enumerationRestart)(XUScriptContext *context, XUScriptObject *enumeration);
    void (*releaseAutoList)(XUScriptContext *context, XUScriptObject *list);      /* 472 */
    /* This slot and the next use the shared type XUScriptFunctionCall in place of a parameter list
       of their own, so they are called in that type's form. Each is still one pointer, as the step
       from 480 to 488 shows. */
    XUScriptFunctionCall stringAddEntities;                                       /* 480 */
    XUScriptFunctionCall stringTrimWhitespace;                                    /* 488 */
    XUScriptObject *(*newDictionaryWithCollator)(XUScriptContext *context,
                                                 XUScriptObject *collator,
                                                 XUStatus *status);               /* 496 */
    XUScriptObject *(*dictionaryKeys)(XUScriptContext *context, XUScriptObject *dictionary,
                                      XUStatus *status);
    XUScriptObject *(*dictionaryObjects)(XUScriptContext *context, XUScriptObject *dictionary,
                                         XUStatus *status);
    XUScriptObject *(*newCollator)(XUScriptContext *context, const XUChar *locale, int flag,
                                   XUStatus *status);                             /* 520 */
    /* The first entry for NULL, else the one after entry; NULL after the last. */
    void *(*dictionaryNextEntry)(XUScriptContext *context, XUScriptObject *dictionary,
                                 void *entry);                                    /* 528 */
    /* Takes char bytes, where stringFromText takes XUChar text; the two kinds of literal can't be
       exchanged. */
    XUScriptObject *(*stringFromUTF8)(XUScriptContext *context, const char *bytes,
                                      XUStrSize length, XUStatus *status);        /* 536 */

    /* Loaded on first use by the system classes, released with the package. */
    XUExtensionh packageExtension;                                                /* 544 */
    /* A separate field from netagent in CEngineInfo: setting one leaves the other as it was. */
    XUExtensionh netagent;                                                        /* 552 */
};

#define XUSC_LANGPKG_AT(field_, off_)                                          \
    XU_STATIC_ASSERT(offsetof(XUScriptLanguagePackage, field_) == (off_), \
                     "language package " #field_ " at " #off_)
/* The record takes 64 bytes and 62 pointers follow: 64 + 62 * 8 = 560. A new slot changes this
   figure as well as the offsets behind it. */
XU_STATIC_ASSERT(sizeof(XUScriptLanguagePackage) == 560, "XUScriptLanguagePackage_S is 560 bytes");
XUSC_LANGPKG_AT(newObjArray, 64);
XUSC_LANGPKG_AT(arrayAddObj, 80);
/* Nine array slots lie between the record and this one: 64 + 9 * 8 = 136. */
XUSC_LANGPKG_AT(newEnumeration, 136);
XUSC_LANGPKG_AT(stringFromText, 184);
XUSC_LANGPKG_AT(createString, 192);
XUSC_LANGPKG_AT(stringWithLength, 200);
XUSC_LANGPKG_AT(constructSuperclass, 216);
XUSC_LANGPKG_AT(retainObject, 224);
XUSC_LANGPKG_AT(releaseObject, 232);
XUSC_LANGPKG_AT(autorelObject, 248);
XUSC_LANGPKG_AT(newObject, 272);
XUSC_LANGPKG_AT(getConstructor, 296);
XUSC_LANGPKG_AT(newAutorelease, 304);
XUSC_LANGPKG_AT(instanceOf, 312);
XUSC_LANGPKG_AT(dictionaryGetObject, 336);
XUSC_LANGPKG_AT(xmlDocumentNodes, 360);
/* With the check on xmlDocumentNodes this fences in the ten XML slots: 360 + 9 * 8 = 432. Adding
   or removing one between them breaks the build here. */
XUSC_LANGPKG_AT(xmlIsTextNode, 432);
XUSC_LANGPKG_AT(newEvent, 440);
XUSC_LANGPKG_AT(newDictionary, 456);
XUSC_LANGPKG_AT(releaseAutoList, 472);
XUSC_LANGPKG_AT(newCollator, 520);
XUSC_LANGPKG_AT(stringFromUTF8, 536);
XUSC_LANGPKG_AT(packageExtension, 544);

/* ------------------------------------------------- extension instance */

/* The script engine instance the factory builds; hosts, extensions and
 * generated code hold it as an XUScriptHandle. */
struct XUScriptExtension_s {
    /* First, so a pointer to the instance is also a pointer to its extension header. It takes 72
       bytes, which puts the pool at 72. */
    XUExtHeader exth;                           /* 0 */
    XUPoolh extensionPool;                      /* 72: "xuscript pool" */
    XUExtensionh xustring;                      /* 80 */
    XUExtensionh xuioe;                         /* 88 */
    XUExtensionh xujni;                         /* 96: loaded with the first Java context */
    XUExtensionh xucg;                          /* 104 */
    /* Both dialect tables lie inside the instance by value: 112 + 728 = 840 for cEngine and 840 +
       728 = 1568 for createContext. Growing XUScriptEngine shifts the rest of this struct. */
    XUScriptEngine javaEngine;                  /* 112 */
    XUScriptEngine cEngine;                     /* 840 */
    XUScriptContext *(*createContext)(XUScriptHandle scriptHandle, void *env,
                                      XUPoolh pool);                             /* 1568 */
    /* Gets the instance as its first argument as well as being reached through it;
       xuScriptAddPackage passes the handle twice for this reason, so the handle expression must
       have no side effects. */
    XUStatus (*addPackage)(XUScriptHandle scriptHandle, XUScriptPackage *package); /* 1576 */
    XUStatus (*getBundle)(XUScriptHandle scriptHandle, XUString *name, void **bundle);
    /* Local package name of a compiled module from its path ("root.local", or
     * "root_local" with the flag). */
    XUStatus (*localPackageNameForPath)(XUScriptHandle scriptHandle, XUString *path,
                                        XUBoolean underscore, XUString **name);   /* 1592 */
    Loggerp logger;                             /* 1600: "App.xu.xuscript" */
    XUExtensionh xuarray;                       /* 1608 */
};
XU_STATIC_ASSERT(sizeof(XUScriptExtension) == 1616, "XUScriptExtension_s is 1616 bytes");
XU_STATIC_ASSERT(offsetof(XUScriptExtension, extensionPool) == 72, "extensionPool at 72");
XU_STATIC_ASSERT(offsetof(XUScriptExtension, javaEngine) == 112, "javaEngine at 112");
/* Fails if the engine table changes size, since only javaEngine lies between 112 and 840. */
XU_STATIC_ASSERT(offsetof(XUScriptExtension, cEngine) == 840, "cEngine at 840");
XU_STATIC_ASSERT(offsetof(XUScriptExtension, addPackage) == 1576, "addPackage at 1576");
XU_STATIC_ASSERT(offsetof(XUScriptExtension, logger) == 1600, "logger at 1600");

/* ---------------------------------------- macros of generated code */

/* Generated code names some slots differently: autoreleaseObject is
 * autorelObject, createAutorelease newAutorelease, newObjectArray
 * newObjArray, arrayAddObject arrayAddObj and objectInstanceOf instanceOf;
 * retainCObject and releaseCObject are retainObject and releaseObject. */
#ifndef XUSC_NO_MODULE_MACROS

/* A runtime slot of the context's language package. */
#define LANG_PKG_METHOD(context_, method_) \
    (((XUScriptLanguagePackage *)(context_)->scriptEngine.defaultPackageDefinition)->method_)

/* The macro bears the slot's own name. That works because the name is followed by a closing
   bracket in LANG_PKG_METHOD, so it isn't expanded again. A direct pkg->stringFromText(...) would
   be expanded and break; write (pkg->stringFromText)(...) or define XUSC_NO_MODULE_MACROS. The
   context is evaluated twice, so pass a plain variable. */
#define stringFromText(context_, text_, len_, status_) \
    LANG_PKG_METHOD(context_, stringFromText)((context_), (text_), (len_), (status_))
#define createString(context_, string_, status_) \
    LANG_PKG_METHOD(context_, createString)((context_), (string_), (status_))
#define stringWithLength(context_, capacity_, status_) \
    LANG_PKG_METHOD(context_, stringWithLength)((context_), (capacity_), (status_))
/* The cast lets generated code pass its own object structs, but it also silences the compiler for
   any other pointer. The argument must really begin with an XUScriptObject. */
#define retainObject(context_, object_) \
    LANG_PKG_METHOD(context_, retainObject)((XUScriptObject *)(object_))
#define releaseObject(context_, object_) \
    LANG_PKG_METHOD(context_, releaseObject)((context_), (XUScriptObject *)(object_))
#define autoreleaseObject(context_, object_) \
    LANG_PKG_METHOD(context_, autorelObject)((context_), (XUScriptObject *)(object_))
#define createAutorelease(context_, status_) \
    LANG_PKG_METHOD(context_, newAutorelease)((context_), (status_))
#define newObjectArray(context_, capacity_, status_) \
    LANG_PKG_METHOD(context_, newObjArray)((context_), (capacity_), (status_))
#define arrayAddObject(context_, array_, object_)                                  \
    LANG_PKG_METHOD(context_, arrayAddObj)((context_), (XUScriptObject *)(array_), \
                                           (XUScriptObject *)(object_))
#define constructSuperclass(context_, object_, signature_, params_, count_)              \
    LANG_PKG_METHOD(context_, constructSuperclass)((context_), (XUScriptObject *)(object_), \
                                                   (signature_), (params_), (count_))
#define newObject(context_, class_, params_, count_, signature_, autorelease_, status_)     \
    LANG_PKG_METHOD(context_, newObject)((context_), (class_), (params_), (count_), (signature_), \
                                         (autorelease_), (status_))
/* The context only locates the package; the slot itself gets just the class and the signature. */
#define getConstructor(context_, class_, signature_) \
    LANG_PKG_METHOD(context_, getConstructor)((class_), (signature_))
#define objectInstanceOf(context_, object_, class_) \
    LANG_PKG_METHOD(context_, instanceOf)((XUScriptObject *)(object_), (class_))

/* Engine operations through the context's copy of the table. */
#define engineFindAndCall(context_, method_, signature_, className_, object_, args_, count_, \
                          result_)                                                          \
    ((context_)->scriptEngine.findAndCall((context_), (method_), (signature_), (className_),  \
                                          (XUScriptObject *)(object_), (args_), (count_),     \
                                          (result_)))
#define engineFindMethod(context_, object_, class_, name_, signature_)                       \
    ((context_)->scriptEngine.findMethod((XUScriptObject *)(object_), (class_), (name_), \
                                         (signature_)))
/* The cast on result_ accepts any pointer, so the target must have room for a whole cVal, even
   when the method returns something smaller. */
#define engineInvokeMethod(context_, method_, object_, args_, count_, result_)            \
    ((context_)->scriptEngine.invokeMethod((method_), (context_), (XUScriptObject *)(object_), \
                                           (args_), (count_), (cVal *)(result_)))
/* A static constant's value (an XUScriptValue) may receive the result. */
#define engineInvokeStaticMethod(context_, method_, class_, args_, count_, result_)         \
    ((context_)->scriptEngine.invokeStaticMethod((method_), (context_), (class_), (args_), \
                                                 (count_), (cVal *)(result_)))
/* Here class_ is the class name as an XUString, because the slot looks the class up itself. In
   engineInvokeStaticMethod and engineGetClassMember the argument of the same name is an
   XUScriptClass pointer. */
#define engineResolveStaticMember(context_, class_, member_, type_, value_) \
    ((context_)->scriptEngine.resolveStaticMember((context_), (class_), (member_), (type_), (value_)))
/* In this macro class_ is the address of a class pointer, to be filled in, and name_ is the input. */
#define engineResolveClassname(context_, name_, class_, fullName_) \
    ((context_)->scriptEngine.resolveClassname((context_)->env, (context_), (name_), (class_), \
                                               (fullName_)))
#define engineGetClassMember(context_, class_, name_) \
    ((context_)->scriptEngine.getStaticMember((class_), (name_)))

/* Instance services. */
#define xuScriptAddPackage(handle_, package_) \
    (((XUScriptHandle)(handle_))->addPackage((XUScriptHandle)(handle_), (package_)))
/* Goes through cEngine whatever dialect the caller runs, so it gives the native context. It yields
   the field itself and takes no reference. */
#define xuScriptGetPackageContext(handle_) \
    (((XUScriptHandle)(handle_))->cEngine.engineData->packageContext)

/* Language classes by index. */
#define _getLangClass(context_, index_) \
    (((XUScriptPackage *)(context_)->scriptEngine.defaultPackageDefinition)->classes[(index_)])
#define xuScriptGetObjectClass(context_) _getLangClass(context_, XUSC_CLASS_OBJECT)
/* A class without a superclass yields the Object class, not NULL. For an object whose class is
   Object itself the answer is therefore Object again, so a walk upwards can't use NULL as its end.
   The object expression is evaluated more than once. */
#define xuScriptSuperclass(context_, object_)                                       \
    (((XUScriptObject *)(object_))->classDefinition->superClass != NULL            \
         ? ((XUScriptObject *)(object_))->classDefinition->superClass               \
         : xuScriptGetObjectClass(context_))
/* From here on the indices are written as numbers and have to agree with the XUSC_CLASS_ values.
   Some classes have no accessor, for example 16, 30 and 39; reach those with _getLangClass and the
   constant. */
#define xuScriptGetArrayClass(context_) _getLangClass(context_, 1)
#define xuScriptGetValueArrayClass(context_) _getLangClass(context_, 2)
#define xuScriptGetObjectArrayClass(context_) _getLangClass(context_, 3)
#define xuScriptGetEnumClass(context_) _getLangClass(context_, 4)
#define xuScriptGetValueEnumClass(context_) _getLangClass(context_, 5)
#define xuScriptGetObjectEnumClass(context_) _getLangClass(context_, 6)
#define xuScriptGetStringClass(context_) _getLangClass(context_, 7)
#define xuScriptGetNumberClass(context_) _getLangClass(context_, 8)
#define xuScriptGetBooleanClass(context_) _getLangClass(context_, 9)
#define xuScriptGetMathClass(context_) _getLangClass(context_, 10)
#define xuScriptGetDictionaryClass(context_) _getLangClass(context_, 11)
#define xuScriptGetAtomicClass(context_) _getLangClass(context_, 12)
#define xuScriptGetDataClass(context_) _getLangClass(context_, 13)
#define xuScriptGetFileClass(context_) _getLangClass(context_, 14)
#define xuScriptGetLocaleClass(context_) _getLangClass(context_, 15)
/* Spelled with a small s after xu, where its neighbours have a capital; callers must use this
   exact spelling. */
#define xuscriptGetTextReaderClass(context_) _getLangClass(context_, 17)
#define xuScriptGetFileManagerClass(context_) _getLangClass(context_, 24)
#define xuScriptGetSystemClass(context_) _getLangClass(context_, 26)
#define xuScriptGetRangeClass(context_) _getLangClass(context_, 27)
#define xuScriptGetLockClass(context_) _getLangClass(context_, 28)
#define xuScriptGetEventClass(context_) _getLangClass(context_, 29)
#define xuScriptGetDecisionClass(context_) _getLangClass(context_, 31)
#define xuScriptGetDateClass(context_) _getLangClass(context_, 32)
#define xuScriptGetThreadClass(context_) _getLangClass(context_, 33)
#define xuScriptGetZipArchiveClass(context_) _getLangClass(context_, 37)
#define xuScriptGetSocketClass(context_) _getLangClass(context_, 38)

#endif /* XUSC_NO_MODULE_MACROS */

#ifdef __cplusplus
}
#endif

#endif /* XUSCENGINE_H */
