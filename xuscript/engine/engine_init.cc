/*
 * engine_init.cc - the script engine instance and its runtime tables: the
 * factory's body and realDestroy, engine start (native table, engine data,
 * language package with its class list and runtime slots, package context,
 * xuscript.web) and engine release, each undone in reverse on failure.
 */
#include "engine.h"
#include "../classes/collections/collections.h"
#include "../classes/collections/dictionary.h"
#include "../classes/lang/lang_classes_ext.h"
#include "../classes/xml/xml_nodes.h"
#include "objects.h"
#include "packages.h"
#include "scstring.h"
#include "values.h"
#include "xudictionary.h"

#include <initializer_list>

namespace {

// Brings one script engine instance to life in a pool of its own and later takes it down.
// engineCreateInstance loads the extensions, finds the logger, starts the Java dialect and then
// calls engineInitialize, which fills the native table, makes the engine data, the language
// package and a package context, and registers the web package. The engine data hangs off the
// engine record and carries the package table, locks and context that both the release and the
// failure paths read. Steps depend on the ones before them, so a failing step must undo what is
// already made, and the pool goes last because the instance itself lives in it.
constexpr char kPoolName[] = "xuscript pool";
constexpr XUChar kLoggerName[] = u"App.xu.xuscript";
constexpr size_t kLoggerUnits = 15;
constexpr XUChar kVerboseOption[] = u"xuscript.verboseMethodErrors";
constexpr size_t kVerboseUnits = 28;
constexpr XUChar kLanguagePackageName[] = u"xuscript.lang";
// One slot more than there are language classes, so that the list ends with a null pointer.
constexpr int kLanguageClassSlots = XUSC_LANG_CLASS_COUNT + 1;

/* Extension names are given with their lengths, as the kernel takes them. */
struct ExtensionName {
    const XUChar *name;
    // Length in XUChar units without the terminating zero; it has to be kept in step with the
    // literal, as in u"xustring" with 8 units.
    size_t units;
};
constexpr ExtensionName kXustring{u"xustring", 8};
constexpr ExtensionName kXuioe{u"xuioe", 5};
constexpr ExtensionName kXucg{u"xucg", 4};
constexpr ExtensionName kXuarray{u"xuarray", 7};
constexpr ExtensionName kXuexml{u"xuexml", 6};
constexpr ExtensionName kXueavl{u"xueavl", 6};
constexpr ExtensionName kXuefnc{u"xuefnc", 6};
constexpr ExtensionName kXudictionary{u"xudictionary", 12};

// Callers take a null result as failure. The journal may be null, as it is for the extensions of
// the engine data.
XUExtensionh load(XUHndlp kernel, const ExtensionName &ext, XUJnlh journal)
{
    return xuExtensionLoad(kernel, ext.name, ext.units, journal);
}

// Takes the pointer by reference and clears it, so cleanup code can call this for extensions that
// were never loaded or are already released.
void releaseExtension(XUExtensionh &extension)
{
    if (extension != nullptr)
        xuObjectDestroy(extension);
    extension = nullptr;
}

void destroyLock(XULockh &lock)
{
    if (lock != nullptr)
        xutLockDestroy(lock);
    lock = nullptr;
}

// Releases through the function held in the object's own header, so no dictionary extension handle
// is needed here. A null dictionary, or one without a release function, is only cleared.
void releaseDictionary(void *&dictionary)
{
    auto *header = static_cast<XUInstanceHdr *>(dictionary);
    if (header != nullptr && header->release != nullptr)
        header->release(header);
    dictionary = nullptr;
}

/* The engine's locks: zero but for the second byte (first word 0x100). */
XULockh makeLock(XUHndlp kernel, const char *name)
{
    XULockCreateParms parms{};
    parms.kind1 = 1;
    return xuLockCreate(kernel, &parms, nullptr, name);
}

/* Everything the engine data holds, in reverse order of making, then the
 * table block and the record itself. */
void releaseEngineData(CEngineInfo *info, XUPoolh pool)
{
    if (info == nullptr)
        return;
    releaseExtension(info->netagent);
    releaseDictionary(info->bundleDictionary);
    // The dictionary was made by the xudictionary extension, so it has to go before that extension
    // is released below.
    releaseDictionary(info->systemAttributes);
    destroyLock(info->systemAttributesLock);
    releaseExtension(info->xudictionary);
    releaseExtension(info->xuefnc);
    releaseExtension(info->xueavl);
    releaseExtension(info->xuexml);
    destroyLock(info->packageAddLock);
    destroyLock(info->packageLoadLock);
    if (info->packageTable != nullptr)
        xumRelease(pool, info->packageTable);
    xumRelease(pool, info);
}

// Points the record's function slots at the runtime's own functions. The record comes zeroed from
// languagePackageCreate, so a slot that is not assigned here stays null.
void fillRuntimeSlots(XUScriptLanguagePackage *record)
{
    record->newObjArray = collectionsNewObjArray;
    record->newValueArray = collectionsNewValueArray;
    record->arrayAddObj = collectionsArrayAddObj;
    record->arrayAddValue = collectionsArrayAddValue;
    record->arrayRemoveObj = collectionsArrayRemoveObj;
    record->arrayRemoveValue = collectionsArrayRemoveValue;
    record->arrayInsertItem = collectionsArrayInsertItem;
    record->arrayInsertArray = collectionsArrayInsertArray;
    record->arrayInsertObj = collectionsArrayInsertObj;

    record->newEnumeration = collectionsNewEnumeration;
    record->enumerationItems = collectionsEnumerationItems;
    record->enumerationCount = collectionsEnumerationCount;
    record->enumerationPosition = collectionsEnumerationPosition;
    record->enumerationNext = collectionsEnumerationNext;
    record->enumerationHasMore = collectionsEnumerationHasMore;

    record->stringFromText = stringFromText;
    record->createString = createString;
    record->stringWithLength = stringWithLength;

    record->allocObject = allocObject;
    record->constructSuperclass = constructSuperclass;
    record->retainObject = retainObject;
    record->releaseObject = releaseObject;
    record->freeObject = freeObject;
    record->autorelObject = autorelObject;
    record->findObjectMember = findObjectMember;
    record->classMemberCount = classMemberCount;
    record->newObject = newObject;
    record->newObjectWithConstructor = newObjectWithConstructor;
    record->findMethod = findMethod;
    record->getConstructor = getConstructor;
    record->newAutorelease = newAutorelease;
    record->instanceOf = instanceOf;
    record->newValueObject = newValueObject;
    record->dataWithBytes = dataWithBytes;

    record->dictionaryGetObject = dictionaryGetObject;
    record->dictionarySetObject = dictionarySetObject;
    record->dictionaryRemoveKey = dictionaryRemoveKey;

    record->xmlDocumentNodes = xmlDocumentNodes;
    record->xmlNodeHasChildren = xmlNodeHasChildren;
    record->xmlNodeChildren = xmlNodeChildren;
    record->xmlElementAttribute = xmlElementAttribute;
    record->xmlElementAttributes = xmlElementAttributes;
    record->xmlElementName = xmlElementName;
    record->xmlTextNodeText = xmlTextNodeText;
    record->xmlElementText = xmlElementText;
    record->xmlIsElementNode = xmlIsElementNode;
    record->xmlIsTextNode = xmlIsTextNode;

    record->newEvent = newEvent;
    record->eventCreateKernelEvent = eventCreateKernelEvent;
    record->newDictionary = dictionaryNew;
    record->enumerationRestart = collectionsEnumerationRestart;
    record->releaseAutoList = releaseAutoList;
    record->newDictionaryWithCollator = dictionaryNewWithCollator;
    record->dictionaryKeys = dictionaryKeys;
    record->dictionaryObjects = dictionaryObjects;
    record->dictionaryNextEntry = dictionaryNextEntry;
    record->stringFromUTF8 = stringFromUTF8;
}

/* The class list of xuscript.lang, by language class index. */
void fillClassList(XUScriptClass **classes, XUScriptClass *stringClass, XUScriptClass *fileClass,
                   XUScriptClass *zipArchiveClass)
{
    // Position is meaning: the rest of the code finds classes by index, so String must stay at 7,
    // File at 14 and the zip archive class at 37, counting from zero. A class inserted in the
    // middle would shift those after it and make languagePackageRelease free the wrong records.
    XUScriptClass *const list[kLanguageClassSlots] = {
        &objectClass,         &arrayClass,        &valueArrayClass,     &objectArrayClass,
        &enumerationClass,    &valueEnumerationClass, &objectEnumerationClass, stringClass,
        &numberClass,         &booleanClass,      &mathClass,           &dictionaryClass,
        &atomicClass,         &dataClass,         fileClass,            &localeClass,
        &autoreleaseListClass, &textReaderClass,  &xmlDocumentClass,    &xmlDocumentNodeClass,
        &xmlElementNodeClass, &xmlTextNodeClass,  &xmlParserClass,      &classClass,
        &fileManagerClass,    &directoryEntryClass, &systemClass,       &rangeClass,
        &lockClass,           &eventClass,        &processClass,        &decisionClass,
        &dateClass,           &threadClass,       &characterClass,      &archiveEntryClass,
        &archiveFileClass,    zipArchiveClass,    &socketClass,         &uuidClass,
        &jsonReaderClass,     &httpHeadersClass,  &htConnectionClass,   &jsonParserClass,
        &collatorClass,       &loggerClass,       &posixFileClass,      nullptr,
    };
    for (int i = 0; i < kLanguageClassSlots; ++i)
        classes[i] = list[i];
}

// Fills a class record whose memory the caller allocated, and links the constants block into it.
// From then on languagePackageRelease finds the block through staticConstants.
void fillFileClass(XUScriptClass *fileClass, XUScriptClassMember *constants)
{
    static const XUChar *const names[XUSC_FILE_CONSTANT_COUNT] = {
        u"OPEN_READ", u"OPEN_READWRITE", u"OPEN_WRITE", u"OPEN_APPEND"};
    for (int i = 0; i < XUSC_FILE_CONSTANT_COUNT; ++i) {
        constants[i].name = names[i];
        constants[i].className = u"";
        constants[i].type = C_UINTEGER;
        constants[i].isConstant = TRUE;
        // The value is the position in the names array: OPEN_READ is 0, OPEN_READWRITE 1,
        // OPEN_WRITE 2 and OPEN_APPEND 3. Reordering the names would change the values that
        // scripts see.
        constants[i].value.cValue.uintValue = static_cast<XUScriptUnsigned>(i);
    }
    fileClass->name = u"File";
    fileClass->superClass = nullptr;
    fileClass->publicMembers = nullptr;
    fileClass->publicMemberCount = 0;
    fileClass->methods = fileInstanceMethods;
    fileClass->methodCount = fileInstanceMethodCount;
    fileClass->staticFunctions = fileClassMethods;
    fileClass->staticFunctionCount = fileClassMethodCount;
    fileClass->staticConstants = constants;
    fileClass->staticConstantCount = XUSC_FILE_CONSTANT_COUNT;
    fileClass->instanceSize = static_cast<int32_t>(sizeof(XUScriptFile));
    fileClass->instanceStructureName = u"XUScriptFile";
    fileClass->instanceMemberDeclarations = fileMemberDeclarations;
}

// Needs a loaded xustring extension, since the fixed names at the end are set up through it. It
// makes nothing that the failure paths of engineInitialize would have to undo one by one.
void fillNativeTable(XUScriptEngine *engine, XUStringHandle xustring, XUPoolh pool)
{
    engine->typeForName = typeForName;
    engine->callMethod = callMethod;
    engine->stringToObject = stringToObject;
    engine->resolveStaticMember = resolveStaticMember;
    engine->referenceObject = referenceObject;
    engine->storeObjectReference = storeObjectReference;
    engine->objectToString = objectToString;
    engine->parseLiteral = parseLiteral;
    engine->valueToString = valueToString;
    engine->clearValue = clearValue;
    engine->loadPackage = loadPackage;
    // This engine's resources are freed by engineReleaseEngine, not through this slot; the Java
    // dialect's slot, in contrast, is called on destroy.
    engine->releaseDialect = engineNoOp;
    engine->resolveClassname = resolveClassname;
    engine->compareValues = compareValues;
    engine->setTrueValue = setTrueValue;
    engine->objectsEqual = objectsEqual;
    engine->isArithmeticType = isArithmeticType;
    engine->applyOperator = applyOperator;
    engine->stringValue = stringValue;
    engine->invokeMethod = invokeMethod;
    engine->invokeStaticMethod = invokeStaticMethod;
    engine->findAndCall = findAndCall;
    engine->getStaticMember = getStaticMember;
    engine->registerPackage = registerPackage;
    engine->findMethod = findMethod;
    engine->callSuperclass = callSuperclass;
    engine->findInstanceMethod = findInstanceMethod;

    engine->objectTypeLetter = C_OBJECT;
    engine->voidTypeLetter = C_VOID;
    engine->booleanTypeLetter = C_BOOLEAN;
    // The number is the unit count of the literal without its terminator: "xuscript.lang." has 14
    // units and "String" 6, which gives 20. Changing a name means changing its count.
    xustring->stringInitStatic(xustring, &engine->stringClassName, pool, u"xuscript.lang.String", 20);
    xustring->stringInitStatic(xustring, &engine->languagePackageName, pool, kLanguagePackageName, 13);
    xustring->stringInitStatic(xustring, &engine->objectClassName, pool, u"xuscript.lang.Object", 20);
    xustring->stringInitStatic(xustring, &engine->constructorName, pool, XUScriptConstructorName,
                               XUScriptConstructorNameLen);
}

/* The engine data with its locks and extensions; 0x803fc009 for a lock or
 * an extension that cannot be made, after undoing the rest. */
XUStatus makeEngineData(XUScriptExtension *instance, XUPoolh pool, CEngineInfo **out)
{
    // The kernel handle is read from the instance, so engineCreateInstance must have set it before
    // the engine is started.
    XUHndlp kernel = instance->exth.hndl;
    // Zeroing matters beyond the fields set below: netagent, bundleDictionary and packageContext
    // start out null, and the cleanup code tests them.
    auto *info = static_cast<CEngineInfo *>(xumAlloc(pool, sizeof(CEngineInfo), XU_MEM_ZERO));
    if (info == nullptr)
        return XU_NOMEM;
    // The rows are not zeroed, so only rows below packageCount may be read. The table starts with
    // room for XUSC_PACKAGE_TABLE_STEP rows and none in use.
    info->packageTable = static_cast<XUScriptPackageRow *>(
        xumAlloc(pool, sizeof(XUScriptPackageRow) * XUSC_PACKAGE_TABLE_STEP, 0));
    if (info->packageTable == nullptr) {
        xumRelease(pool, info);
        return XU_NOMEM;
    }
    info->packageCapacity = XUSC_PACKAGE_TABLE_STEP;
    info->packageCount = 0;

    info->packageAddLock = makeLock(kernel, "xuscript package add lock");
    info->packageLoadLock = makeLock(kernel, "xuscript package load lock");
    // Both locks are tried before either is tested; if just one was made, releaseEngineData
    // destroys that one and skips the null.
    if (info->packageAddLock == nullptr || info->packageLoadLock == nullptr) {
        releaseEngineData(info, pool);
        return XU_FAILED;
    }
    info->xuexml = load(kernel, kXuexml, nullptr);
    info->xueavl = load(kernel, kXueavl, nullptr);
    info->xuefnc = load(kernel, kXuefnc, nullptr);
    info->xudictionary = load(kernel, kXudictionary, nullptr);
    info->systemAttributesLock = makeLock(kernel, "xuscript system attributes lock");
    // The same pattern for four extensions and a lock: one test covers them all, and the cleanup
    // releases those that did succeed.
    if (info->xuexml == nullptr || info->xueavl == nullptr || info->xuefnc == nullptr ||
        info->xudictionary == nullptr || info->systemAttributesLock == nullptr) {
        releaseEngineData(info, pool);
        return XU_FAILED;
    }

    auto *dictionaries = static_cast<XUDictionaryExt *>(info->xudictionary);
    XUDictionary *attributes = nullptr;
    XUStatus status = dictionaries->xudCreate(dictionaries, pool, XU_DICT_DEFAULT, &attributes);
    if (status != XU_OK || attributes == nullptr) {
        releaseEngineData(info, pool);
        // A call that reports success but hands back no dictionary counts as out of memory, so
        // XU_OK is never returned without a record.
        return status != XU_OK ? status : XU_NOMEM;
    }
    info->systemAttributes = attributes;
    // The option is looked up once and kept as a flag, so setting it later does not change an
    // engine that is already running.
    info->verboseMethodErrors = xuOptionExists(kernel, kVerboseOption, kVerboseUnits) ? TRUE : FALSE;
    *out = info;
    return XU_OK;
}

/* Undoes a failed start: the package context, the language package and the
 * engine data, in that order. */
void abandonStart(XUScriptEngine *engine, XUPoolh pool)
{
    CEngineInfo *info = engine->engineData;
    if (info != nullptr && info->packageContext != nullptr) {
        engineDestroyContext(info->packageContext);
        info->packageContext = nullptr;
    }
    if (engine->defaultPackageDefinition != nullptr) {
        languagePackageRelease(
            reinterpret_cast<XUScriptLanguagePackage *>(engine->defaultPackageDefinition), pool);
        // The cast above goes from the embedded package back to the record around it, which holds
        // only while package is the first member of XUScriptLanguagePackage.
        engine->defaultPackageDefinition = nullptr;
    }
    releaseEngineData(info, pool);
    engine->engineData = nullptr;
}

/* The instance's four extensions, as far as loaded. */
void releaseInstanceExtensions(XUScriptExtension *instance)
{
    releaseExtension(instance->xuarray);
    releaseExtension(instance->xucg);
    releaseExtension(instance->xuioe);
    releaseExtension(instance->xustring);
}

} // namespace

/* ------------------------------------------------------------- instance */

extern "C" XUStatus engineGetVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 0;
    if (delta != nullptr)
        *delta = 0;
    return XU_OK;
}

// Gives registerPackage the shape of the instance's addPackage slot, with null as its second
// argument, the same as for the web package. The status is passed on unchanged.
extern "C" XUStatus engineAddPackage(XUScriptHandle scriptHandle, XUScriptPackage *package)
{
    return registerPackage(scriptHandle, nullptr, package);
}

// Returns a complete instance or null; there is no half-started state for the caller to handle.
// The journal is handed only to the four extension loads here.
extern "C" XUExtensionh engineCreateInstance(XUHndlp handle, XUJnlh journal)
{
    if (handle == nullptr)
        return nullptr;
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(handle, &parms, nullptr, kPoolName);
    if (pool == nullptr)
        return nullptr;
    // The instance is allocated inside the pool it owns, so destroying the pool also frees the
    // instance. Zeroed memory lets the failure path run after any step, because extensions not yet
    // loaded read as null.
    auto *instance =
        static_cast<XUScriptExtension *>(xumAlloc(pool, sizeof(XUScriptExtension), XU_MEM_ZERO));
    if (instance == nullptr) {
        xumPoolDestroy(pool);
        return nullptr;
    }
    instance->exth.generic.oven = XU_GENERIC_TAG;
    instance->exth.generic.name = nullptr;
    instance->exth.getReqVersion = xuGetReqVersion;
    instance->exth.getVersion = engineGetVersion;
    instance->exth.realDestroy = engineRealDestroy;
    instance->exth.hndl = handle;
    instance->extensionPool = pool;

    /* A failing load undoes the loads before it. */
    auto fail = [&]() -> XUExtensionh {
        // This must come before the pool is destroyed, as the extension handles are read from the
        // instance, which is pool memory.
        releaseInstanceExtensions(instance);
        xumPoolDestroy(pool);
        return nullptr;
    };
    instance->xustring = load(handle, kXustring, journal);
    if (instance->xustring == nullptr)
        return fail();
    instance->xuioe = load(handle, kXuioe, journal);
    if (instance->xuioe == nullptr)
        return fail();
    instance->xucg = load(handle, kXucg, journal);
    if (instance->xucg == nullptr)
        return fail();
    instance->xuarray = load(handle, kXuarray, journal);
    if (instance->xuarray == nullptr)
        return fail();
    // Starts out null; engineRealDestroy still releases it, which does nothing while it is null.
    instance->xujni = nullptr;

    // A kernel without a log facility gives a null logger, and the test below then fails the whole
    // creation. The logger is therefore required, not optional.
    instance->logger = handle->logFacility != nullptr
                           ? logGetLogger(handle->logFacility, kLoggerName, kLoggerUnits)
                           : nullptr;
    if (instance->logger == nullptr)
        return fail();

    instance->localPackageNameForPath = localPackageNameForPath;
    instance->createContext = engineCreateContext;
    instance->addPackage = engineAddPackage;
    instance->getBundle = getBundle;

    auto *strings = static_cast<XUStringHandle>(instance->xustring);
    if (engineInitJavaDialect(&instance->javaEngine, strings, pool) != XU_OK)
        return fail();
    if (engineInitialize(instance, &instance->cEngine, strings, pool) != XU_OK) {
        // engineInitialize has already undone its own work when it fails, so only the Java dialect
        // and the extensions are left to release here.
        instance->javaEngine.releaseDialect(&instance->javaEngine, pool);
        return fail();
    }
    return instance;
}

// Undoes engineCreateInstance. The engines go first, while the extensions are still loaded, and
// the pool goes last, after which the instance pointer is no longer valid.
extern "C" XUStatus engineRealDestroy(void *ext)
{
    auto *instance = static_cast<XUScriptExtension *>(ext);
    if (instance == nullptr)
        return XU_ARGERROR;
    // Copied out because the instance's own memory disappears together with this pool.
    XUPoolh pool = instance->extensionPool;
    engineSyncOwnOutput(); /* nothing held back is lost */
    engineReleaseEngine(&instance->cEngine, pool);
    if (instance->javaEngine.releaseDialect != nullptr)
        instance->javaEngine.releaseDialect(&instance->javaEngine, pool);
    releaseExtension(instance->xuarray);
    releaseExtension(instance->xucg);
    releaseExtension(instance->xustring);
    releaseExtension(instance->xuioe);
    releaseExtension(instance->xujni);
    xumPoolDestroy(pool);
    return XU_OK;
}

/* --------------------------------------------------------- engine start */

extern "C" XUStatus engineInitialize(XUScriptExtension *instance, XUScriptEngine *engine,
                                     XUStringHandle xustring, XUPoolh pool)
{
    if (instance == nullptr || engine == nullptr || xustring == nullptr || pool == nullptr)
        return XU_ARGERROR;
    fillNativeTable(engine, xustring, pool);

    CEngineInfo *info = nullptr;
    XUStatus status = makeEngineData(instance, pool, &info);
    if (status != XU_OK) {
        // makeEngineData has cleaned up after itself, so no call to abandonStart is needed yet.
        engine->engineData = nullptr;
        return status;
    }
    // Stored before the next steps because abandonStart finds the data to release through the
    // engine.
    engine->engineData = info;

    XUScriptLanguagePackage *language = languagePackageCreate(pool, &status);
    if (language == nullptr) {
        abandonStart(engine, pool);
        return status != XU_OK ? status : XU_NOMEM;
    }
    engine->defaultPackageDefinition = &language->package;

    // This context belongs to the engine data. It serves to set up the String statics now and is
    // passed to the packages' release functions at the end, so it lives as long as the table rows
    // do.
    info->packageContext = engineCreateContext(instance, nullptr, pool);
    if (info->packageContext == nullptr) {
        abandonStart(engine, pool);
        return XU_NOMEM;
    }

    status = languagePackageInitStatics(info->packageContext, language);
    if (status != XU_OK) {
        abandonStart(engine, pool);
        return status;
    }

    XUScriptPackage *web = webPackageCreate(instance, &status);
    if (web == nullptr) {
        abandonStart(engine, pool);
        return status != XU_OK ? status : XU_NOMEM;
    }
    status = registerPackage(instance, nullptr, web);
    if (status != XU_OK) {
        /* A record that did reach the table is released with the table. */
        bool registered = false;
        // Decides who releases the web package, so that it happens exactly once. If a row below
        // packageCount already points to it, engineReleaseEngine releases it with that row; if no
        // row does, it is released here, while the context it needs still exists.
        for (int32_t i = 0; i < info->packageCount; ++i)
            registered = registered || info->packageTable[i].package == web;
        if (!registered)
            webPackageRelease(info->packageContext, web);
        // Used here instead of abandonStart because the table may hold a row by now.
        engineReleaseEngine(engine, pool);
        return status;
    }
    return XU_OK;
}

/* -------------------------------------------------------- engine release */

extern "C" void engineReleaseEngine(XUScriptEngine *engine, XUPoolh pool)
{
    if (engine == nullptr)
        return;
    xuscClassesChanged();
    systemReleaseActiveProcesses();

    CEngineInfo *info = engine->engineData;
    if (info != nullptr) {
        for (int32_t i = 0; i < info->packageCount; ++i) {
            // For each row the package's release function runs first, then the extension is
            // released, then the shared statics. The package pointer is cleared afterwards, so the
            // row no longer refers to freed memory.
            XUScriptPackageRow &row = info->packageTable[i];
            if (row.package != nullptr && row.package->releasePackage != nullptr)
                row.package->releasePackage(info->packageContext, row.package);
            releaseExtension(row.extension);
            if (row.statics != nullptr)
                engineReleaseSharedRecord(row.statics);
            row.statics = nullptr;
            row.package = nullptr;
        }
        info->packageCount = 0;
        // Only now, after the loop, since every package release function above was given this
        // context.
        if (info->packageContext != nullptr) {
            engineDestroyContext(info->packageContext);
            info->packageContext = nullptr;
        }
        releaseEngineData(info, pool);
        engine->engineData = nullptr;
    }
    if (engine->defaultPackageDefinition != nullptr) {
        languagePackageRelease(
            reinterpret_cast<XUScriptLanguagePackage *>(engine->defaultPackageDefinition), pool);
        engine->defaultPackageDefinition = nullptr;
    }
}

/* ------------------------------------------------------ language package */

extern "C" XUScriptLanguagePackage *languagePackageCreate(XUPoolh pool, XUStatus *status)
{
    XUStatus local = XU_OK;
    XUStatus *st = status != nullptr ? status : &local;
    *st = XU_NOMEM;
    if (pool == nullptr) {
        *st = XU_ARGERROR;
        return nullptr;
    }
    // The four blocks are allocated without a test in between and checked together further down;
    // the status already says out of memory, so the failure path need not set it.
    auto *record = static_cast<XUScriptLanguagePackage *>(
        xumAlloc(pool, sizeof(XUScriptLanguagePackage), XU_MEM_ZERO));
    auto **classes = static_cast<XUScriptClass **>(
        xumAlloc(pool, sizeof(XUScriptClass *) * kLanguageClassSlots, XU_MEM_ZERO));
    auto *constants = static_cast<XUScriptClassMember *>(
        xumAlloc(pool, sizeof(XUScriptClassMember) * XUSC_FILE_CONSTANT_COUNT, XU_MEM_ZERO));
    auto *fileClass =
        static_cast<XUScriptClass *>(xumAlloc(pool, sizeof(XUScriptClass), XU_MEM_ZERO));
    XUScriptClass *stringClass = nullptr;
    XUScriptClass *zipArchiveClass = nullptr;
    if (record != nullptr && classes != nullptr && constants != nullptr && fileClass != nullptr) {
        stringClass = stringClassCreate(pool);
        if (stringClass != nullptr)
            zipArchiveClass = zipArchiveClassCreate(pool);
    }
    // The zip archive class is made last and only if all else succeeded, so this one null test
    // covers every failure. If stringClassCreate fails, for instance, both class pointers are null
    // and just the four blocks are released.
    if (zipArchiveClass == nullptr) {
        if (stringClass != nullptr)
            stringClassRelease(pool, stringClass);
        for (void *block : {static_cast<void *>(fileClass), static_cast<void *>(constants),
                            static_cast<void *>(classes), static_cast<void *>(record)}) {
            if (block != nullptr)
                xumRelease(pool, block);
        }
        return nullptr;
    }

    fillFileClass(fileClass, constants);
    fillClassList(classes, stringClass, fileClass, zipArchiveClass);
    record->package.name = kLanguagePackageName;
    record->package.classes = classes;
    fillRuntimeSlots(record);
    stringSetPackageHooks(record);
    *st = XU_OK;
    return record;
}

// Separate from languagePackageCreate because it needs a context, which engineInitialize creates
// only after the package exists. Of the class list, only the String class is set up here.
extern "C" XUStatus languagePackageInitStatics(XUScriptContext *context,
                                               XUScriptLanguagePackage *record)
{
    if (context == nullptr || record == nullptr || record->package.classes == nullptr)
        return XU_ARGERROR;
    return stringInitStatics(context, record->package.classes[XUSC_CLASS_STRING]);
}

// Frees the classes that were made in the pool, namely File, String and the zip archive class,
// then the list and the record. The other entries are static records and must not be handed to the
// pool.
extern "C" void languagePackageRelease(XUScriptLanguagePackage *record, XUPoolh pool)
{
    if (record == nullptr || pool == nullptr)
        return;
    releaseExtension(record->packageExtension);
    releaseExtension(record->netagent);
    systemReleaseActiveProcesses();

    XUScriptClass **classes = record->package.classes;
    if (classes != nullptr) {
        XUScriptClass *fileClass = classes[XUSC_CLASS_FILE];
        if (fileClass != nullptr) {
            // The constants block is reachable only through the File class, so it has to be
            // released before that class.
            if (fileClass->staticConstants != nullptr)
                xumRelease(pool, fileClass->staticConstants);
            xumRelease(pool, fileClass);
        }
        if (classes[XUSC_CLASS_STRING] != nullptr)
            stringClassRelease(pool, classes[XUSC_CLASS_STRING]);
        // languagePackageCreate returns a record only when this class was made, so the slot is
        // filled for every record that comes from there.
        archivePoolFree(pool, classes[XUSC_CLASS_ZIPARCHIVE]);
        xumRelease(pool, classes);
    }
    xumRelease(pool, record);
}
