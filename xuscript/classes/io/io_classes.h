/*
 * io_classes.h - what the I/O classes share with each other and with
 * their neighbours: the DirectoryEntry instance and its maker, which
 * FileManager and PosixFile listings hand out.
 */
#ifndef XUSC_IO_CLASSES_H
#define XUSC_IO_CLASSES_H

#include "engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DirectoryEntry instance: the name is retained, not copied (may be NULL). */
typedef struct XUScriptDirectoryEntry {
    XUScriptObject object;
    XUScriptString *name;
    uint64_t size;
    XUScriptDouble modTime;
    XUScriptDouble createTime;
    XUBoolean isDirectory;
} XUScriptDirectoryEntry;

/* A new DirectoryEntry (one reference, not autoreleased) through its
 * constructor; the times in the constructor's order, creation first. NULL
 * with the status on failure. */
XUScriptObject *directoryEntryCreate(XUScriptContext *context, XUScriptObject *name,
                                     uint64_t size, double createTime, double modTime,
                                     XUBoolean isDirectory, XUStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_IO_CLASSES_H */
