/*
 * io_classes.h - what the I/O classes share with each other and with
 * their neighbours: the DirectoryEntry instance and its maker, which
 * FileManager and PosixFile listings hand out, and the TextReader and
 * PosixFile instances.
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

/* TextReader instance: a File read as text in chunks. */
#define XUSC_TREAD_CHUNKSIZE 2048
typedef struct XUScriptTextReader {
    XUScriptObject object;
    XUScriptFile *file;              /* retained */
    XUScriptUnsigned encoding;       /* NLScei of the file's bytes */
    int32_t chunkSize;
    XUTaskh thread;                  /* the task that opened it, with a pipeline */
    XUNLSPipelineh pipeline;         /* NULL: the bytes are XUChar text already */
    XUNLS_TransContext *nlsContext;  /* from the object's pool */
    XUScriptData *data;              /* raw chunk buffer while open, else NULL */
    XUMemSize dataRemainder;         /* bytes at the start of data not decoded yet */
    XUChar text[XUSC_TREAD_CHUNKSIZE];
    XUStrSize numchars;              /* valid units in text */
    XUChar *start;                   /* next unread unit */
} XUScriptTextReader;

/* PosixFile instance: a file through the system's own calls. */
typedef struct XUScriptPosixFile {
    XUScriptObject object;
    XUScriptString *path;  /* a private copy */
    int file;              /* the descriptor, -1 when closed */
    uint32_t prevErrno;    /* errno of the last failing call, 0 after success */
} XUScriptPosixFile;

#ifdef __cplusplus
}
#endif

#endif /* XUSC_IO_CLASSES_H */
