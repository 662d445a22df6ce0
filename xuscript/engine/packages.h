/*
 * packages.h - packages and bundles of the script engine.
 *
 * The engine keeps one table of registered packages for all contexts (in
 * the engine data, guarded by the package add lock); each context keeps its
 * own list of declared package nodes, newest first. A package that is not
 * registered is loaded from its package extension, whose name is derived
 * from the package name (packageExtensionName) and which hands out the
 * package record once through getDefinition. Bundles are extensions loaded
 * by name on request and shared through the engine's bundle dictionary.
 *
 * Names derived from script text never reach the kernel unchecked: an
 * extension or bundle name is at most 64 units of [A-Za-z0-9_]; anything
 * else is refused with XU_NOTFOUND (0x803fc065), as an extension that is
 * not there.
 *
 * Ownership: registered records stay in the table until the engine is
 * released; package nodes and their name strings belong to the context's
 * pool and go with releasePackages.
 */
#ifndef XUSC_PACKAGES_H
#define XUSC_PACKAGES_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest extension name the naming rule builds: 4 + 4 units and "pkg". */
#define XUSC_PACKAGE_SHORT_NAME_MAX 11

/* The package-extension name of a dotted package name into out (room for
 * XUSC_PACKAGE_SHORT_NAME_MAX units, no terminator): up to four units of the
 * last part, preceded by up to four units of the part before it when that
 * part itself follows a dot, then "pkg" ("web.report" gives "repopkg",
 * "p.q.report" "qrepopkg"). XU_NOTFOUND when the name is empty or the
 * result holds anything but [A-Za-z0-9_]. */
XUStatus enginePackageShortName(const XUChar *name, XUStrSize length, XUChar *out,
                                size_t *units);

/* The same as a new kernel string of the context's pool (the caller
 * destroys it); XU_NOMEM, or XU_NOTFOUND as above. */
XUStatus packageExtensionName(XUScriptContext *context, XUString *name, XUString **result);

/* Context slot: puts the package on the context's list, loading and
 * registering it when the engine does not know it. Declaring a package the
 * context has is a no-op. */
XUStatus declarePackage(XUScriptContext *context, XUString *name);

/* Engine table slot: loads the package extension into the node and sets
 * the node's package (the caller holds the add lock). */
XUStatus loadPackage(XUScriptContext *context, XUString *name, XUScriptPackageNode *node);

/* Engine table slot (and, without extension, the instance's addPackage):
 * appends the record to the package table once; a call that takes the add
 * lock itself runs the registration pass. */
XUStatus registerPackage(XUScriptHandle scriptHandle, XUExtensionh extension,
                         XUScriptPackage *package);

/* The registration pass over the table: superclass links and statics of
 * every package not handled yet. The caller holds the add lock. */
XUStatus engineRegistrationPass(XUScriptHandle scriptHandle);

#ifdef __cplusplus
} /* extern "C" */
/* Appends a row {no extension, package, owner} to the engine's table under
 * the package add lock and sets its classes up; *added FALSE when the
 * record was there already (the row is then not made). */
XUStatus engineAddOwnedPackage(XUScriptHandle scriptHandle, XUScriptPackage *package, void *owner,
                               bool *added);
extern "C" {
#endif

/* The registered record of that name, or NULL. */
XUScriptPackage *engineFindPackage(XUScriptContext *context, XUString *name);

/* Pushes a node for an already known record (its name not copied). */
XUStatus contextAddPackageNode(XUScriptContext *context, XUScriptPackage *package);

/* Context slot: releases the nodes declared since packageMark (all: every
 * node); packageMark is NULL afterwards. */
void releasePackages(XUScriptContext *context, XUBoolean all);

/* Instance slot: the bundle of that name (the pointer its extension keeps in
 * its third own member), loading the extension on first request. */
XUStatus getBundle(XUScriptHandle scriptHandle, XUString *name, void **bundle);

/* The add lock: taken exclusively unless the calling task owns it already.
 * *taken tells whether this call took it (and must give it back). */
XUStatus enginePackageLockExclusive(CEngineInfo *info, XUBoolean *taken);
void enginePackageUnlock(CEngineInfo *info, XUBoolean taken);

/* An extension handle the engine shares (a slot of the engine data or of
 * the language package), loaded by name on first use under the add lock so
 * that two first calls keep one handle; its owner releases it. A failed
 * load leaves the slot empty (the next call tries again) and answers
 * XU_NOTFOUND. */
XUExtensionh engineSharedExtension(XUScriptContext *context, XUExtensionh *slot,
                                   const XUChar *name, size_t units, XUStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_PACKAGES_H */
