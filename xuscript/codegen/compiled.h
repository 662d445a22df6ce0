/*
 * compiled.h - records of scripts compiled in process (inprocess.cc).
 *
 * CompiledScript holds one module of the in-process compiler. It shares the
 * word layout of the engine's counted records (engineReleaseSharedRecord):
 * its pool, the module (a kernel object), the count, and the local package
 * name; the last reference dropped releases the name, unloads the module
 * and frees the record. The caller of compileScript holds one reference,
 * each context package node and engine table row made for the module one
 * more, so the code stays loaded while any package record from it is in use.
 */
#ifndef XUSC_COMPILED_H
#define XUSC_COMPILED_H

#include "xuscript.h"
#include "xucg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUSC_COMPILED_OBJECT_TYPE 3157

/* The "get_" function of a package of a compiled module. */
typedef XUScriptPackage *(*XUScCompiledGetPackage)(XUExtensionh xuscript, XUStatus *result);
/* A compiled script's entry. */
typedef XUStatus (*XUScCompiledMain)(XUScriptContext *context, void *stderrHandle);

typedef struct CompiledScript {
    XUPoolh pool;                           /* 0: the package context's pool */
    XUCgModule *module;                     /* 8 */
    volatile int64_t refCount;              /* 16: atomic adds only */
    int64_t objectType;                     /* 24: XUSC_COMPILED_OBJECT_TYPE */
    XUScCompiledGetPackage getLocalPackage; /* 32: or NULL */
    XUString *localPackageName;             /* 40: or NULL */
} CompiledScript;
XU_STATIC_ASSERT(sizeof(CompiledScript) == 48, "CompiledScript is 48 bytes");
XU_STATIC_ASSERT(offsetof(CompiledScript, refCount) == 16, "count is the third word");
XU_STATIC_ASSERT(offsetof(CompiledScript, localPackageName) == 40, "name is the sixth word");

/* A loaded script module as its loader keeps it (loadCompiledPackage). */
typedef struct CompiledModuleRecord {
    XUScCompiledMain scriptMain;            /* 0 */
    XUScCompiledGetPackage getLocalPackage; /* 8: or NULL */
    uint8_t localPackageLoaded;             /* 16 */
    uint8_t reserved[7];
    XUString *localPackageName;             /* 24 */
} CompiledModuleRecord;
XU_STATIC_ASSERT(offsetof(CompiledModuleRecord, localPackageName) == 24, "name at 24");

/* Adds one reference. */
void compiledScriptRetain(CompiledScript *record);
/* Drops one reference; the last one releases the record (NULL ignored). */
void compiledScriptRelease(CompiledScript *record);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_COMPILED_H */
