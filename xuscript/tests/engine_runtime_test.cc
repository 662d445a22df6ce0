/* Engine start and release: the two dialect tables, the engine data, the
 * language package with its class list and runtime slots, Data over bytes,
 * the registered web package, the active process list and the shared
 * counted records of compiled code. */
#include "engine_fixture.h"

#include <cstring>

namespace {

using xusctest::EngineDirectTest;
using xusctest::EngineTest;

TEST_F(EngineTest, NativeAndJavaTablesCarryTheirDialects)
{
    // The native dialect writes its type letters in lower case. They make up the signatures used
    // elsewhere: "()v" returns nothing, and "()lxuscript.lang.String;" returns a String object.
    const XUScriptEngine &native = engine->cEngine;
    EXPECT_EQ(native.objectTypeLetter, 'l');
    EXPECT_EQ(native.voidTypeLetter, 'v');
    EXPECT_EQ(native.booleanTypeLetter, 'b');
    EXPECT_EQ(text(&native.stringClassName), u"xuscript.lang.String");
    EXPECT_EQ(text(&native.languagePackageName), u"xuscript.lang");
    EXPECT_EQ(text(&native.objectClassName), u"xuscript.lang.Object");
    EXPECT_EQ(text(&native.constructorName), u"{create}");
    EXPECT_NE(native.engineData, nullptr);
    EXPECT_NE(native.defaultPackageDefinition, nullptr);
    /* Every operation is set. */
    const void *const operations[] = {
        (void *)native.typeForName,       (void *)native.callMethod,
        (void *)native.stringToObject,    (void *)native.resolveStaticMember,
        (void *)native.referenceObject,   (void *)native.storeObjectReference,
        (void *)native.objectToString,    (void *)native.parseLiteral,
        (void *)native.valueToString,     (void *)native.clearValue,
        (void *)native.loadPackage,       (void *)native.releaseDialect,
        (void *)native.resolveClassname,  (void *)native.compareValues,
        (void *)native.setTrueValue,      (void *)native.objectsEqual,
        (void *)native.isArithmeticType,  (void *)native.applyOperator,
        (void *)native.stringValue,       (void *)native.invokeMethod,
        (void *)native.invokeStaticMethod, (void *)native.findAndCall,
        (void *)native.getStaticMember,   (void *)native.registerPackage,
        (void *)native.findMethod,        (void *)native.callSuperclass,
        (void *)native.findInstanceMethod,
    };
    // Callers go through these pointers directly, so an entry left null in the native table would
    // fail at the call and not at start.
    for (const void *op : operations)
        EXPECT_NE(op, nullptr);

    // Java letters are upper case and class names use slashes, while the package name keeps its
    // dots. Code shared by both dialects must take letters and names from the table it was given.
    const XUScriptEngine &java = engine->javaEngine;
    EXPECT_EQ(java.objectTypeLetter, 'L');
    EXPECT_EQ(java.voidTypeLetter, 0);
    EXPECT_EQ(java.booleanTypeLetter, 'Z');
    EXPECT_EQ(text(&java.stringClassName), u"java/lang/String");
    EXPECT_EQ(text(&java.languagePackageName), u"java.lang");
    EXPECT_EQ(text(&java.constructorName), u"<init>");
    EXPECT_EQ(text(&java.objectClassName), u"java/lang/Object");
    EXPECT_EQ(java.defaultPackageDefinition, nullptr);
    // The engine data hangs on the native table alone; code that holds the Java table must reach
    // locks and packages through the instance's cEngine.
    EXPECT_EQ(java.engineData, nullptr);
    // Some operations have no Java version and stay null, so code that may hold either table must
    // check before calling them.
    EXPECT_EQ(java.invokeMethod, nullptr);
    EXPECT_EQ(java.findMethod, nullptr);
    EXPECT_NE(java.stringValue, nullptr);
    EXPECT_EQ(java.releaseDialect, native.releaseDialect);
    XUScriptObject *nothing = nullptr;
    XUString *noText = nullptr;
    // Both operations refuse unusable arguments with a status: applyOperator gets no place for its
    // result, and stringValue gets a null object by address.
    EXPECT_EQ(java.applyOperator(context, cVal{}, 'I', cVal{}, 'I', nullptr, nullptr, nullptr),
              XU_ARGERROR);
    EXPECT_EQ(java.stringValue(context, &nothing, &noText), XU_ARGERROR);
}

TEST_F(EngineTest, SharedTableOperations)
{
    const XUScriptEngine &native = engine->cEngine;
    cVal cell;
    // Starts with every bit set, so a clear that covered just part of the 64-bit word would leave
    // a remainder. setTrueValue must then give exactly 1.
    cell.uintValue = ~0ull;
    native.clearValue(&cell);
    EXPECT_EQ(cell.uintValue, 0u);
    native.setTrueValue(&cell);
    EXPECT_EQ(cell.uintValue, 1u);
    // The address of the cell passes for an object because the test compares just the returned
    // pointer, which must be the one passed in.
    XUScriptObject *object = reinterpret_cast<XUScriptObject *>(&cell);
    EXPECT_EQ(native.referenceObject(object), object);
}

TEST_F(EngineTest, EngineDataHoldsLocksExtensionsAndThePackageContext)
{
    CEngineInfo *info = engine->cEngine.engineData;
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->packageAddLock, nullptr);
    EXPECT_NE(info->packageLoadLock, nullptr);
    EXPECT_NE(info->systemAttributesLock, nullptr);
    EXPECT_NE(info->systemAttributes, nullptr);
    EXPECT_NE(info->xuexml, nullptr);
    EXPECT_NE(info->xueavl, nullptr);
    EXPECT_NE(info->xuefnc, nullptr);
    EXPECT_NE(info->xudictionary, nullptr);
    EXPECT_EQ(info->netagent, nullptr);
    // A null owner means that no one holds the package lock once start is over.
    EXPECT_EQ(info->packageAddLockOwner, nullptr);
    EXPECT_GE(info->packageCapacity, XUSC_PACKAGE_TABLE_STEP);
    /* xuscript.web is registered at start. */
    ASSERT_EQ(info->packageCount, 1);
    // Registration at start takes the first table entry, so the web package sits at index 0 while
    // the count is 1.
    XUScriptPackage *web = info->packageTable[0].package;
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(std::u16string(web->name), u"xuscript.web");
    ASSERT_NE(web->classes, nullptr);
    ASSERT_NE(web->classes[0], nullptr);
    EXPECT_EQ(std::u16string(web->classes[0]->name), u"HTMLDocument");
    // The class list ends with a null entry; code that walks it relies on that, as there is no
    // count beside it here.
    EXPECT_EQ(web->classes[1], nullptr);
    // A package that was registered, not loaded from a library, has no extension handle, so there
    // is none to release for it.
    EXPECT_EQ(info->packageTable[0].extension, nullptr);

    XUScriptContext *packageContext = info->packageContext;
    ASSERT_NE(packageContext, nullptr);
    // The package context works in the engine's own pool and is marked as not owning it. Otherwise
    // destroying the context would take the pool away while the engine still uses it.
    EXPECT_EQ(packageContext->pool, engine->extensionPool);
    EXPECT_FALSE(packageContext->ownsPool);
    EXPECT_NE(packageContext->autoreleaseList, nullptr);
    ASSERT_NE(packageContext->packages, nullptr);
    // The language package is the first on the context's list, so its classes are there before any
    // package is declared.
    EXPECT_EQ(packageContext->packages->package, engine->cEngine.defaultPackageDefinition);
}

TEST_F(EngineTest, LanguageClassListByIndex)
{
    // The order is a contract: the XUSC_CLASS_ indexes select by position, so String must be at
    // index 7. A class put in the middle shifts the ones after it and needs the indexes, this
    // table and the package changed together.
    static const char16_t *const names[XUSC_LANG_CLASS_COUNT] = {
        u"Object",         u"Array",          u"ValueArray",      u"ObjectArray",
        u"Enumeration",    u"ValueEnumeration", u"ObjectEnumeration", u"String",
        u"Number",         u"Boolean",        u"Math",            u"Dictionary",
        u"Atomic",         u"Data",           u"File",            u"Locale",
        u"AutoreleaseList", u"TextReader",    u"XMLDocument",     u"XMLDocumentNode",
        u"XMLElementNode", u"XMLTextNode",    u"XMLParser",       u"Class",
        u"FileManager",    u"DirectoryEntry", u"System",          u"Range",
        u"Lock",           u"Event",          u"Process",         u"Decision",
        u"Date",           u"Thread",         u"Character",       u"ArchiveEntry",
        u"ArchiveFile",    u"ZipArchive",     u"Socket",          u"UUID",
        u"JSONReader",     u"HTTPHeaders",    u"HTConnection",    u"JSONParser",
        u"Collator",       u"Logger",         u"PosixFile",
    };
    XUScriptLanguagePackage *lang = langPackage();
    EXPECT_EQ(std::u16string(lang->package.name), u"xuscript.lang");
    EXPECT_EQ(lang->package.releasePackage, nullptr);
    EXPECT_EQ(lang->package.initStatics, nullptr);
    EXPECT_EQ(lang->package.superclassDependencies, nullptr);
    for (int i = 0; i < XUSC_LANG_CLASS_COUNT; ++i) {
        SCOPED_TRACE(i);
        XUScriptClass *c = langClass(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::u16string(c->name), names[i]);
        /* Math has no instances. */
        if (i != XUSC_CLASS_MATH) {
            // An instance begins with the object header, so its size cannot be smaller than that.
            EXPECT_GE(c->instanceSize, static_cast<int32_t>(sizeof(XUScriptObject)));
        }
    }
    // The entry after the last class is null, which ends the list for code that walks it without
    // the count.
    EXPECT_EQ(langClass(XUSC_LANG_CLASS_COUNT), nullptr);
    // Superclasses are compared by pointer, so both sides must come from the same copy of the
    // engine; langClass() reads them from the loaded extension.
    EXPECT_EQ(langClass(XUSC_CLASS_ZIPARCHIVE)->superClass, langClass(XUSC_CLASS_ARCHIVEFILE));
    EXPECT_EQ(langClass(XUSC_CLASS_VALUEARRAY)->superClass, langClass(XUSC_CLASS_ARRAY));
    EXPECT_EQ(langClass(XUSC_CLASS_XMLTEXTNODE)->superClass, langClass(XUSC_CLASS_XMLDOCUMENTNODE));
}

TEST_F(EngineTest, FileClassWithItsFourConstants)
{
    XUScriptClass *file = langClass(XUSC_CLASS_FILE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->superClass, nullptr);
    EXPECT_EQ(file->publicMemberCount, 0);
    EXPECT_EQ(file->instanceSize, static_cast<int32_t>(sizeof(XUScriptFile)));
    EXPECT_EQ(std::u16string(file->instanceStructureName), u"XUScriptFile");
    ASSERT_NE(file->instanceMemberDeclarations, nullptr);
    EXPECT_EQ(std::u16string(file->instanceMemberDeclarations[0].name), u"path");
    ASSERT_EQ(file->staticFunctionCount, 1);
    // One String parameter and no result: 'v' after the closing parenthesis.
    EXPECT_EQ(std::u16string(file->staticFunctions[0].signature), u"(lxuscript.lang.String;)v");

    static const char16_t *const constants[] = {u"OPEN_READ", u"OPEN_READWRITE", u"OPEN_WRITE",
                                                u"OPEN_APPEND"};
    ASSERT_EQ(file->staticConstantCount, 4);
    // The value of a constant equals its position: OPEN_READ is 0, OPEN_READWRITE 1, OPEN_WRITE 2
    // and OPEN_APPEND 3. Reordering the table without its values breaks this check.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const XUScriptClassMember &m = file->staticConstants[i];
        EXPECT_EQ(std::u16string(m.name), constants[i]);
        EXPECT_EQ(std::u16string(m.className), u"");
        EXPECT_EQ(m.type, 'u');
        EXPECT_TRUE(m.isConstant);
        EXPECT_EQ(m.value.cValue.uintValue, static_cast<XUScriptUnsigned>(i));
    }

    /* Scripts read them through the engine's static member lookup. */
    XUString className = view(u"File");
    XUString member = view(u"OPEN_APPEND");
    char type = 0;
    XUScriptValue value{};
    ASSERT_EQ(context->scriptEngine.resolveStaticMember(context, &className, &member, &type, &value),
              XU_OK);
    EXPECT_EQ(type, 'u');
    EXPECT_EQ(value.cValue.uintValue, 3u);
}

TEST_F(EngineTest, EveryRuntimeSlotIsFilled)
{
    XUScriptLanguagePackage *lang = langPackage();
    // Walks the runtime slots as an array of pointers, from newObjArray up to but not including
    // packageExtension. This works while the fields between them are pointer-sized; a new slot
    // there also changes the expected 60.
    const auto *first = reinterpret_cast<void *const *>(&lang->newObjArray);
    const auto *end = reinterpret_cast<void *const *>(&lang->packageExtension);
    EXPECT_EQ(end - first, 60);
    for (const auto *slot = first; slot < end; ++slot)
        EXPECT_NE(*slot, nullptr) << "slot " << (slot - first);
    EXPECT_EQ(lang->packageExtension, nullptr);
    EXPECT_EQ(lang->netagent, nullptr);

    XUScriptObject *event = nullptr;
    // Calls one slot for real, since a pointer that is not null does not yet show that the routine
    // behind it works.
    EXPECT_EQ(lang->newEvent(context, FALSE, FALSE, &event, TRUE), XU_OK);
    EXPECT_NE(event, nullptr);
}

TEST_F(EngineTest, ClassesResolveByShortNameAndTheWebPackageByDeclaring)
{
    XUScriptEngine &table = context->scriptEngine;
    for (const char16_t *name : {u"String", u"Object", u"File", u"Data"}) {
        SCOPED_TRACE(xutest::narrow(name));
        XUString n = view(name);
        XUScriptClass *found = nullptr;
        EXPECT_EQ(table.resolveClassname(nullptr, context, &n, &found, nullptr), XU_OK);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::u16string(found->name), name);
    }
    XUString html = view(u"HTMLDocument");
    XUScriptClass *found = nullptr;
    // Registered with the engine is not the same as visible: the class stays unknown to this
    // context until the package is declared in it.
    EXPECT_EQ(table.resolveClassname(nullptr, context, &html, &found, nullptr), SCRIPT_UNKNOWNCLASS);

    XUString web = view(u"xuscript.web");
    ASSERT_EQ(context->declarePackage(context, &web), XU_OK);
    EXPECT_EQ(table.resolveClassname(nullptr, context, &html, &found, nullptr), XU_OK);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::u16string(found->name), u"HTMLDocument");
    /* Registered, not loaded from an extension. */
    EXPECT_EQ(context->packages->extension, nullptr);
    // Declaring uses the entry registered at start and adds no second one.
    EXPECT_EQ(engine->cEngine.engineData->packageCount, 1);
}

TEST_F(EngineTest, DataOverBytes)
{
    XUScriptLanguagePackage *lang = langPackage();
    char bytes[] = "abcdef";
    struct Case {
        void *bytes;
        XUMemSize count;
        XUBoolean copy;
    };
    // The flag decides who owns the bytes. With TRUE the object gets its own buffer, filled if a
    // source is given: {nullptr, 16} yields 16 writable bytes. With FALSE it keeps the caller's
    // pointer. A length of 0 yields no buffer even with TRUE.
    const Case cases[] = {
        {bytes, 6, TRUE},    /* copied into the context's pool */
        {nullptr, 16, TRUE}, /* a buffer for the caller to fill */
        {bytes, 6, FALSE},   /* the caller's bytes, kept */
        {nullptr, 0, TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // Starts as a failure, so the XU_OK checked below must have been written by the call.
        XUStatus status = XU_FAILED;
        XUScriptObject *object = lang->dataWithBytes(context, c.bytes, c.count, c.copy, &status);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(status, XU_OK);
        EXPECT_EQ(object->classDefinition, langClass(XUSC_CLASS_DATA));
        EXPECT_EQ(object->retainCount, 1);
        // The object comes with one reference and is not on the autorelease list, so the caller
        // has to release it, as the end of the loop does.
        EXPECT_EQ(object->autoreleaseNext, nullptr);
        auto *data = reinterpret_cast<XUScriptData *>(object);
        EXPECT_EQ(data->length, c.count);
        if (c.copy) {
            // `release` tells whether the object frees its buffer. It must be false for borrowed
            // bytes and for length 0, where there is nothing to free.
            EXPECT_EQ(data->release, c.count > 0);
            EXPECT_EQ(data->data != nullptr, c.count > 0);
            EXPECT_NE(data->data, bytes);
            if (c.bytes != nullptr)
                EXPECT_EQ(std::memcmp(data->data, c.bytes, c.count), 0);
            else if (c.count > 0)
                std::memset(data->data, 0x5a, c.count); /* writable */
        } else {
            EXPECT_FALSE(data->release);
            EXPECT_EQ(data->data, c.bytes);
        }
        lang->releaseObject(context, object);
    }
    // Checked after the releases: the object that borrowed the array must not have freed or
    // changed it.
    EXPECT_EQ(std::string(bytes), "abcdef");
}

/* The engine's release tears the active process list down: the option
 * goes, and with it everything the list held. */
TEST_F(EngineTest, ReleaseTearsDownTheActiveProcessList)
{
    // The engine reads the list through a bare pointer kept in an option, so the fields here must
    // keep the order and types that its release routine expects.
    struct ProcessList {
        XUExtensionh launcher;
        XUScriptContext *listContext;
        XUScriptObject *processes;
        XULockh listLock;
    };
    // Made in the engine's pool because the list belongs to the instance. The test does not
    // destroy this context; closeEngine() has to.
    XUScriptContext *listContext = newContext(nullptr, engine->extensionPool);
    ASSERT_NE(listContext, nullptr);
    auto *list = static_cast<ProcessList *>(
        xumAlloc(engine->extensionPool, sizeof(ProcessList), XU_MEM_ZERO));
    ASSERT_NE(list, nullptr);
    list->listContext = listContext;
    XUStatus status = XU_OK;
    list->processes = langPackage()->dataWithBytes(listContext, nullptr, 64, TRUE, &status);
    ASSERT_NE(list->processes, nullptr);
    XULockCreateParms parms{};
    parms.kind1 = 1;
    list->listLock = xuLockCreate(h, &parms, nullptr, "XUScript processList lock");
    // Takes an extra reference on xuioe for the list. If the teardown did not give it back, the
    // count of loaded extensions at the end would not be 0.
    list->launcher = xuExtensionLoad(h, u"xuioe", 5, nullptr);
    // The option holds the pointer itself, not the structure: the value is read from &list and its
    // size is that of a pointer. 24 is the length of the name.
    ASSERT_EQ(xuOptionSet(h, u"xuscript.activeProcesses", 24, 1, 5, &list, sizeof list, 0, 0), XU_OK);

    closeEngine();
    EXPECT_FALSE(xuOptionExists(h, u"xuscript.activeProcesses", 24));
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
}

/* Records of compiled code: word 0 the pool, 1 an object, 2 the count,
 * 5 a string; the last release frees them all. */
TEST_F(EngineDirectTest, SharedRecordGoesWithItsLastReference)
{
    // The release routine finds its fields by word position, so the two reserved words must stay:
    // they keep `text` at word 5.
    struct Record {
        XUPoolh pool;
        void *object;
        int64_t count;
        void *reserved[2];
        XUString *text;
    };
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(h, &parms, nullptr, "records");
    ASSERT_NE(pool, nullptr);
    // Taken after the pool exists and before the record is made, so an equal count at the end
    // means that both the record and its string were freed.
    size_t blocks = xuKernelLiveBlocks(h);
    auto *record = static_cast<Record *>(xumAlloc(pool, sizeof(Record), XU_MEM_ZERO));
    ASSERT_NE(record, nullptr);
    record->pool = pool;
    record->count = 2;
    record->object = xuExtensionLoad(h, u"xucg", 4, nullptr);
    record->text = strings()->stringCreate(strings(), pool, u"module", -1, TRUE);
    // The engine holds a reference on xucg as well, so the test compares with this reading and
    // expects one less, not an unloaded extension.
    int64_t refs = xuKernelExtensionRefs(h, "xucg");

    engineReleaseSharedRecord(record);
    // The first release takes the count from 2 to 1 and frees nothing, so the record may still be
    // read here. After the second release it is gone, and just the kernel's counters are checked.
    EXPECT_EQ(record->count, 1);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xucg"), refs);
    engineReleaseSharedRecord(record);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xucg"), refs - 1);
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks);
    engineReleaseSharedRecord(nullptr);
    // The last release frees the record's blocks but leaves the pool alone. The test made the pool
    // and must destroy it, or the check for leftover pools in TearDown would find it.
    xumPoolDestroy(pool);
}

} // namespace
