/*
 * engine.h - the script engine's instance, engine start and release, the
 * runtime tables, script contexts and the engine's error report.
 *
 * Instance: the factory builds XUScriptExtension (its pool, the extensions
 * the engine always needs, the two dialect tables, the logger, four slots);
 * realDestroy undoes it. Engine start fills the native table, makes the
 * engine data (package table, locks, extensions), the language package
 * xuscript.lang with its runtime slots, the engine's own package context
 * and registers xuscript.web. Contexts: creation, destruction and the
 * context operation slots that are not the interpreter's.
 *
 * Also the least the engine needs of neighbouring services: the Java
 * dialect's table, the shared engine operations (referenceObject, clearValue,
 * setTrueValue, engineNoOp), Data objects over bytes, the File and ZipArchive
 * records built at start, the thread manager hooks of a context and the code
 * generator's slots; and the placeholder static class records of the
 * language classes that later class files replace.
 *
 * Ownership: everything the engine makes at start lives in the instance's
 * pool and goes with realDestroy; a context lives in its pool, which it
 * destroys with itself when it created it.
 */
#ifndef XUSC_ENGINE_H
#define XUSC_ENGINE_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows in a static table. */
#define XUSC_ROW_COUNT(rows_) ((int32_t)(sizeof(rows_) / sizeof((rows_)[0])))

/* ------------------------------------------------------- error report */

/* Logs a message of the engine at level 6 to the instance's logger
 * ("App.xu.xuscript"), then the call stack (20 frames). The format is the
 * kernel formatter's: %s takes XUChar text, %hs UTF-8. A NULL logger logs
 * nothing. Use engineReportError, which passes the source line. */
void engineReportErrorAt(Loggerp logger, int line, const XUChar *format, ...);
void engineReportErrorV(Loggerp logger, int line, const XUChar *format, va_list args);
#define engineReportError(logger_, ...) engineReportErrorAt((logger_), __LINE__, __VA_ARGS__)
/* The logger of the instance that made a context (NULL for NULL). */
Loggerp engineContextLogger(XUScriptContext *context);

/* ---------------------------------------------------------- instance */

/* The factory's body: a new instance or NULL, everything made undone on
 * failure. */
XUExtensionh engineCreateInstance(XUHndlp handle, XUJnlh journal);
/* Releases the engine, the extensions and the pool (the instance with it). */
XUStatus engineRealDestroy(void *instance);
XUStatus engineGetVersion(void *ext, size_t *major, size_t *minor, size_t *delta);
/* The instance's addPackage slot: registerPackage without extension. */
XUStatus engineAddPackage(XUScriptHandle scriptHandle, XUScriptPackage *package);

/* ---------------------------------------------- engine start, release */

/* Fills the native table, makes the engine data, the language package, the
 * package context, and registers xuscript.web. On failure everything made
 * here is undone and engineData left NULL. */
XUStatus engineInitialize(XUScriptExtension *instance, XUScriptEngine *engine,
                          XUStringHandle xustring, XUPoolh pool);
/* Releases what engineInitialize made (registered packages, the package
 * context, the engine data, the language package). */
void engineReleaseEngine(XUScriptEngine *engine, XUPoolh pool);

/* The xuscript.lang record with its class list and runtime slots. */
XUScriptLanguagePackage *languagePackageCreate(XUPoolh pool, XUStatus *status);
XUStatus languagePackageInitStatics(XUScriptContext *context, XUScriptLanguagePackage *record);
void languagePackageRelease(XUScriptLanguagePackage *record, XUPoolh pool);

/* The xuscript.web record (HTMLDocument), from the package context's pool. */
XUScriptPackage *webPackageCreate(XUScriptHandle scriptHandle, XUStatus *status);
void webPackageRelease(XUScriptContext *packageContext, XUScriptPackage *package);

/* ------------------------------------------------------------ context */

/* The instance's createContext slot. env NULL: a native context; pool NULL:
 * the context makes its own pool (destroyed with it). NULL on failure. */
XUScriptContext *engineCreateContext(XUScriptHandle scriptHandle, void *env, XUPoolh pool);
/* The context's destroyContext slot. */
void engineDestroyContext(XUScriptContext *context);

/* What the engine keeps for a context beyond the record modules see: it
 * follows the record in the context's block, zero at creation. */
typedef struct XUScriptContextOwn {
    /* String compare's collator, kept for the service and locale it was
     * made for; destroyed with the context. */
    XUNlsCollator *collator;
    XUNls *collatorService;
    uint64_t collatorLocaleUnits;
    XUChar collatorLocale[60];
} XUScriptContextOwn;

static inline XUScriptContextOwn *engineContextOwn(XUScriptContext *context)
{
    return (XUScriptContextOwn *)(context + 1);
}

/* Context operation slots. */
XUStatus compileText(XUScriptContext *context, const XUChar *text, XUStrSize length);
XUString *newStringArray(XUStringHandle xustring, XUPoolh pool, int count);
XUStatus formatArgumentText(void *ignored, XUString *array, int index, XUString *text,
                            XUString *prefix, XUBoolean quote);
void freeStringArray(XUString *array, int count);
XUStatus declareVariable(XUScriptContext *context, XUString *name, char type, cVal value,
                         XUBoolean retain);
XUStatus declareObjectVariable(XUScriptContext *context, XUString *name, XUString *className,
                               XUString *arguments, int count, XUBoolean retain);
XUStatus callIntoVariable(XUScriptContext *context, XUString *method, XUString *arguments,
                          int count, XUString *variableName);
XUStatus copyVariable(XUScriptContext *context, XUScriptContext *target, XUString *name,
                      XUBoolean retain);
XUScriptObject *getObjectVariable(XUScriptContext *context, XUString *name, XUStatus *status);
XUStatus setFileManagerClassName(XUScriptContext *context, const XUChar *name);
XUStatus setFileManager(XUScriptContext *context, XUScriptObject *manager);
XUBoolean runCancelled(XUScriptContext *context);

/* ------------------------------------------------ neighbouring services */

/* Java dialect table: its own operations from typeForName to stringValue,
 * letters and names; always XU_OK. */
XUStatus engineInitJavaDialect(XUScriptEngine *engine, XUStringHandle xustring, XUPoolh pool);
/* releaseDialect of both tables: nothing to release. */
void engineNoOp(XUScriptEngine *engine, XUPoolh pool);
/* Fills context slots a context does not support: XU_ARGERROR. */
XUStatus unsupportedOperation(void);
/* Engine table operations of both dialects. */
XUScriptObject *referenceObject(XUScriptObject *object);
void clearValue(cVal *cell);
void setTrueValue(cVal *cell);

/* The process-wide list of launched processes; its address is the 8-byte
 * value of the option "xuscript.activeProcesses" (type 5). */
typedef struct XUScriptProcessList {
    XUExtensionh launcher;         /* "xuels" */
    XUScriptContext *listContext;  /* made with the engine's extensionPool */
    XUScriptObject *processes;     /* ObjectArray of the running Processes */
    XULockh listLock;
} XUScriptProcessList;

/* Deletes the option "xuscript.activeProcesses" and releases the active
 * process list it points to, when there is one. */
void systemReleaseActiveProcesses(void);

/* The engine's own state of a context it made (context_state.h), after the
 * public record in the same block; NULL for a record made elsewhere. */
typedef struct EngineContextState EngineContextState;
EngineContextState *engineContextState(XUScriptContext *context);

/* Pushes a variable onto the context's global list (and its index). */
void engineLinkGlobal(XUScriptContext *context, VariableInfo *variable);

/* The kernel a context's engine was loaded by; the process kernel for a
 * context made without one (tests that link the engine directly). */
XUHndlp contextKernel(XUScriptContext *context);

/* System output (the writer under "xuscript.system.io") written out:
 * engineSyncSystemOutput asks whatever writer is stored, a host's included,
 * through its noOp; engineSyncOwnOutput writes what the engine's own
 * writer holds back and costs a load when it holds nothing. Called before
 * the engine shows an error, hands control back to its caller or goes. */
void engineSyncSystemOutput(XUHndlp kernel);
void engineSyncOwnOutput(void);

/* Thread manager state of a native context (threadManager[]): started at
 * creation, stopped first by destruction, also when never started. */
XUStatus threadManagerStart(XUScriptContext *context);
void threadManagerStop(XUScriptContext *context);

/* Runtime slots of Event objects (classes/system/lock_event.cc). */
XUStatus newEvent(XUScriptContext *context, XUBoolean createPosted, XUBoolean isForeign,
                  XUScriptObject **event, XUBoolean autorelease);
XUStatus eventCreateKernelEvent(XUScriptContext *context, XUScriptObject *event);

/* Data instance: the object header, then the bytes. */
typedef struct XUScriptData {
    XUScriptObject object;
    XUMemPtr data;
    XUMemSize length;   /* bytes */
    XUBoolean release;  /* the destructor frees data to the object's pool */
} XUScriptData;

/* Range instance: read directly by callers. */
typedef struct XUScriptRange {
    XUScriptObject object;
    XUScriptUnsigned position;
    XUScriptUnsigned length;
    XUBoolean notFound;
} XUScriptRange;

/* Date instance: the time value first, then its calendar parts. */
typedef struct XUScriptDate {
    XUScriptObject object;
    double datetime;
    int32_t month;
    int32_t day;
    int32_t year;
    int32_t hour; /* 0-23; sec and min 0-59, a second's fraction dropped */
    int32_t sec;
    int32_t min;
} XUScriptDate;

/* A new Data (not autoreleased) over count bytes: with copy, a block of the
 * context's pool (bytes copied in when not NULL) that the Data frees; else
 * the caller's pointer, kept. NULL with the status on failure. */
XUScriptObject *dataWithBytes(XUScriptContext *context, void *bytes, XUMemSize count,
                              XUBoolean copy, XUStatus *status);

/* File instance: the path String (a private copy), the file engine's handle
 * while open, the status of the last operation. */
typedef struct XUScriptFile {
    XUScriptObject object;
    XUScriptString *path;
    void *theFile;
    XUStatus lastResult;
} XUScriptFile;

/* File class pieces the language package builds its File record from. */
extern XUScriptFunction fileInstanceMethods[];
extern const int fileInstanceMethodCount;
extern XUScriptFunction fileClassMethods[];
extern const int fileClassMethodCount;
extern XUScriptClassNativeMember fileMemberDeclarations[];
#define XUSC_FILE_CONSTANT_COUNT 4

/* The ZipArchive record (superclass ArchiveFile), one block of the pool. */
XUScriptClass *zipArchiveClassCreate(XUPoolh pool);
void archivePoolFree(XUPoolh pool, void *address);

/* Shared method bodies of plain accessors, in the method-call form: the
 * object's first own field as the result (neither retained nor converted;
 * Array size), the release of the object held in its first own field
 * ("{destroy}" of XMLDocument and XMLDocumentNode), and its third own field
 * as the result (XMLElementNode attributes). */
XUStatus firstFieldGetter(XUScriptContext *context, XUScriptObject *object, cVal *args,
                          int numargs, cVal *returnValue);
XUStatus firstFieldRelease(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *returnValue);
XUStatus thirdFieldGetter(XUScriptContext *context, XUScriptObject *object, cVal *args,
                          int numargs, cVal *returnValue);

/* Code generator slots of a context: compileScript translates a script into
 * C or compiles it in process (xuscript/codegen); runCompiled runs a
 * CompiledScript and loadCompiledPackage a loaded module record
 * (codegen/compiled.h). */
XUStatus compileScript(XUScriptContext *context, XUString *source, void **result,
                       XUString *output);
XUStatus runCompiled(XUScriptContext *context, void *compiled);
XUStatus loadCompiledPackage(XUScriptContext *context, void *compiled);
/* The instance slot: local package name of a compiled module from its path,
 * a new string in the path's pool (the instance's when it has none). */
XUStatus localPackageNameForPath(XUScriptHandle scriptHandle, XUString *path,
                                 XUBoolean underscore, XUString **name);

/* Shared counted record of a compile result or a compiled package's statics:
 * word 0 its pool, word 1 an object with a release operation (generic
 * header) or NULL, word 2 the count, word 5 a kernel string or NULL. Drops
 * one reference (locked add); the last one releases the members and frees
 * the record. NULL is ignored. */
void engineReleaseSharedRecord(void *record);

/* ------------------------------------------- placeholder class records */

/* Static class records of language classes whose own files come later:
 * name, superclass, no rows yet. */
extern XUScriptClass arrayClass;
extern XUScriptClass valueArrayClass;
extern XUScriptClass objectArrayClass;
extern XUScriptClass enumerationClass;
extern XUScriptClass valueEnumerationClass;
extern XUScriptClass objectEnumerationClass;
extern XUScriptClass numberClass;
extern XUScriptClass booleanClass;
extern XUScriptClass mathClass;
extern XUScriptClass dictionaryClass;
extern XUScriptClass atomicClass;
extern XUScriptClass dataClass;
extern XUScriptClass localeClass;
extern XUScriptClass textReaderClass;
extern XUScriptClass xmlDocumentClass;
extern XUScriptClass xmlDocumentNodeClass;
extern XUScriptClass xmlElementNodeClass;
extern XUScriptClass xmlTextNodeClass;
extern XUScriptClass xmlParserClass;
extern XUScriptClass fileManagerClass;
extern XUScriptClass directoryEntryClass;
extern XUScriptClass systemClass;
extern XUScriptClass rangeClass;
extern XUScriptClass lockClass;
extern XUScriptClass eventClass;
extern XUScriptClass processClass;
extern XUScriptClass decisionClass;
extern XUScriptClass dateClass;
extern XUScriptClass threadClass;
extern XUScriptClass characterClass;
extern XUScriptClass archiveEntryClass;
extern XUScriptClass archiveFileClass;
extern XUScriptClass socketClass;
extern XUScriptClass uuidClass;
extern XUScriptClass jsonReaderClass;
extern XUScriptClass httpHeadersClass;
extern XUScriptClass htConnectionClass;
extern XUScriptClass jsonParserClass;
extern XUScriptClass collatorClass;
extern XUScriptClass loggerClass;
extern XUScriptClass posixFileClass;
/* xuscript.web */
extern XUScriptClass htmlDocumentClass;

#ifdef __cplusplus
}
#endif

#endif /* XUSC_ENGINE_H */
