/*
 * xuioe.h - the file engine "xuioe": files, path attributes, directory
 * listings, directory creation, deletion and temporary names over the
 * host's file system.
 *
 * Paths are XUChar texts with a length in units (a NUL inside the length is
 * refused with XU_ARGERROR). Statuses are 0 for success.
 *
 * Files. ioeOpen (ext, path, units, open block, 0, journal or NULL, handle
 * name, &status, aux or NULL) -> file or NULL with the status. The open
 * block names the engine ("DISK" padded with blanks to eight units) and the
 * access: 1 read, 2 write (created, emptied), 3 read and write (created when
 * missing, kept), 0 append (created when missing), 4 write a new file (made
 * with mode 0600; IOE_EXISTS when the path exists, a link included). A
 * file's operations:
 *   ioeRead (file, &buffer, &count (in wanted, out delivered), word, 0, 0):
 *       the caller's buffer must be given. IOE_EOF when the file ended
 *       before count bytes; the bytes delivered before it still count.
 *   ioeWrite (file, bytes, count, 0, 0, aux): all bytes or a status.
 *   ioeGetPosition / ioeSetPosition (file, token): a token is the byte
 *       offset; ioePositionToOffset / ioeOffsetToPosition convert.
 *   ioeClose (file): the handle is gone.
 *
 * Path attributes. ioePathAttributes (ext, pool, path, units, &status, 0)
 * -> attribute set or NULL (IOE_NOTFOUND for a missing path). A symbolic
 * link is described itself, never its target, so it never counts as a
 * directory. ioeFindAttribute (set, 0, 0, name, name length in BYTES) ->
 * record or NULL; record->value->value holds the value: "ISDIR" bit 0 of the
 * low 32 bits, "FILESIZE" a u64, "MODTIME" and "CREATETIME" doubles (datetime
 * seconds since 1960-01-01 GMT). ioeReleaseAttributes (set) frees it.
 *
 * Listings. ioeListDirectory (ext, path, units, NULL, 10, &count, &status,
 * NULL) -> listing or NULL; count is known before the first entry. Entries
 * come sorted by name, "." and ".." left out. ioeNextEntry (listing,
 * 0x1000000, 0, 0) -> entry or NULL at the end; entry->record describes it
 * (kind 1 for a directory; links are not directories). ioeReleaseEntry
 * (listing, 0, entry), ioeReleaseListing (listing).
 *
 * ioeCreateDirectory (ext, path, units, 0) -> 0 when the directory now
 * exists (the missing parents are made too).
 * ioeDelete (ext, path, units, recursive, 0) -> 0 when deleted. A file or a
 * link is unlinked; a directory is removed when empty, or with its whole
 * tree when recursive. The walk never follows a link: a link inside the
 * tree is removed, its target left alone.
 * ioeTempName (ext, dir or NULL (TMPDIR, else /tmp), units, request, &name,
 * &units) -> status: a new unique file (kind 1) or directory (kind 2) is
 * made and its full path handed out; ioeReleaseName (ext, name, 0) frees it.
 */
#ifndef XUIOE_H
#define XUIOE_H

#include <string.h>

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IOE_NOTFOUND ((XUStatus)0x80bfe801)     /* no such path or attribute */
#define IOE_IOERROR ((XUStatus)0x80bfe802)      /* the system refused the operation */
#define IOE_NOPERMISSION ((XUStatus)0x80bfe803) /* access denied */
#define IOE_EXISTS ((XUStatus)0x80bfe804)       /* the path exists and is in the way */
#define IOE_NOTEMPTY ((XUStatus)0x80bfe805)     /* a directory that is not empty */
#define IOE_EOF ((XUStatus)0x80bfe80a)          /* end of file, bytes may come with it */
#define IOE_PARTIAL ((XUStatus)0x80bfe80f)      /* part delivered, more follows */

/* Access codes of the open block. */
#define IOE_ACCESS_APPEND 0u
#define IOE_ACCESS_READ 1u
#define IOE_ACCESS_WRITE 2u
#define IOE_ACCESS_READWRITE 3u
#define IOE_ACCESS_CREATENEW 4u

typedef struct XUIoeOpenBlock {
    XUChar engine[8];       /* 0: "DISK    " */
    uint32_t access;        /* 16 */
    uint32_t reserved20;
    uint64_t pieceSize;     /* 24: 4096 File, 0 ZIP */
    uint32_t one;           /* 32: 1 */
    uint32_t reserved36;
    uint32_t recordFormat;  /* 40: 4 */
    uint8_t reserved44[68];
    uint32_t sizes[2];      /* 112, 116: 28 */
    uint32_t flag120;       /* 120: 1 */
    uint32_t encoding;      /* 124: 0, or the text encoding asked for */
    uint32_t disposition;   /* 128 */
    uint8_t reserved132[212];
} XUIoeOpenBlock;
XU_STATIC_ASSERT(sizeof(XUIoeOpenBlock) == 344, "open block is 344 bytes");
XU_STATIC_ASSERT(offsetof(XUIoeOpenBlock, access) == 16, "access at 16");
XU_STATIC_ASSERT(offsetof(XUIoeOpenBlock, pieceSize) == 24, "piece size at 24");
XU_STATIC_ASSERT(offsetof(XUIoeOpenBlock, recordFormat) == 40, "record format at 40");
XU_STATIC_ASSERT(offsetof(XUIoeOpenBlock, sizes) == 112, "sizes at 112");
XU_STATIC_ASSERT(offsetof(XUIoeOpenBlock, flag120) == 120, "flag at 120");

/* The usual block: the "DISK" engine with the access code and piece size. */
static inline void ioeOpenBlockInit(XUIoeOpenBlock *block, uint32_t access, uint64_t pieceSize)
{
    static const XUChar disk[8] = {'D', 'I', 'S', 'K', ' ', ' ', ' ', ' '};
    memset(block, 0, sizeof *block);
    memcpy(block->engine, disk, sizeof disk);
    block->access = access;
    block->pieceSize = pieceSize;
    block->one = 1;
    block->recordFormat = 4;
    block->sizes[0] = 28;
    block->sizes[1] = 28;
    block->flag120 = 1;
}

typedef struct XUIoeFile XUIoeFile;
struct XUIoeFile {
    XUGeneric generic; /* destroy: close */
    XUStatus (*read)(XUIoeFile *file, void **buffer, size_t *count, uint64_t word, uint64_t r1,
                     void *r2);
    XUStatus (*write)(XUIoeFile *file, const void *bytes, size_t count, uint64_t r1, uint64_t r2,
                      void *aux);
    XUStatus (*getPosition)(XUIoeFile *file, uint64_t *token);
    XUStatus (*setPosition)(XUIoeFile *file, uint64_t token);
    XUStatus (*positionToOffset)(XUIoeFile *file, uint64_t token, uint64_t *offset);
    XUStatus (*offsetToPosition)(XUIoeFile *file, uint64_t offset, uint64_t *token);
};

/* Attribute value record: the value in bytes 24-31. */
typedef struct XUIoeValue {
    uint64_t reserved[3];
    union {
        uint64_t u;
        double d;
    } value;
} XUIoeValue;
XU_STATIC_ASSERT(offsetof(XUIoeValue, value) == 24, "value at 24");

typedef struct XUIoeAttribute {
    const XUChar *name;
    size_t nameUnits;
    XUIoeValue *value; /* 16 */
} XUIoeAttribute;
XU_STATIC_ASSERT(offsetof(XUIoeAttribute, value) == 16, "value pointer at 16");

typedef struct XUIoeAttributeSet XUIoeAttributeSet;

/* A listing's entry record. */
typedef struct XUIoeEntryRecord {
    const XUChar *name;
    uint64_t nameUnits;
    uint64_t size;
    double createTime;
    double modTime;
    uint32_t kind; /* 1 directory */
} XUIoeEntryRecord;

typedef struct XUIoeEntry {
    uint64_t reserved[2];
    XUIoeEntryRecord *record; /* 16 */
} XUIoeEntry;
XU_STATIC_ASSERT(offsetof(XUIoeEntry, record) == 16, "record pointer at 16");

typedef struct XUIoeListing XUIoeListing;

/* Request of a temporary name. */
typedef struct XUIoeTempRequest {
    const XUChar *prefix;
    size_t prefixUnits;
    int kind; /* 1 file, 2 directory */
} XUIoeTempRequest;

#define IOE_TEMP_FILE 1
#define IOE_TEMP_DIRECTORY 2

typedef struct XUIoeExt {
    XUExtBase base;
    XUIoeFile *(*open)(struct XUIoeExt *ext, const XUChar *path, size_t units,
                       const XUIoeOpenBlock *block, uint64_t r1, XUJnlh jnl,
                       const char *handleName, XUStatus *status, void *aux);
    XUIoeAttributeSet *(*pathAttributes)(struct XUIoeExt *ext, XUPoolh pool, const XUChar *path,
                                         size_t units, XUStatus *status, uint64_t options);
    XUIoeAttribute *(*findAttribute)(XUIoeAttributeSet *set, uint64_t r1, uint64_t r2,
                                     const XUChar *name, size_t nameBytes);
    XUStatus (*releaseAttributes)(XUIoeAttributeSet *set);
    XUIoeListing *(*listDirectory)(struct XUIoeExt *ext, const XUChar *path, size_t units,
                                   void *r1, uint64_t r2, uint64_t *count, XUStatus *status,
                                   void *r3);
    XUIoeEntry *(*nextEntry)(XUIoeListing *listing, uint64_t flags, uint64_t r1, uint64_t r2);
    XUStatus (*releaseEntry)(XUIoeListing *listing, uint64_t r1, XUIoeEntry *entry);
    XUStatus (*releaseListing)(XUIoeListing *listing);
    XUStatus (*createDirectory)(struct XUIoeExt *ext, const XUChar *path, size_t units,
                                void *request);
    XUStatus (*deletePath)(struct XUIoeExt *ext, const XUChar *path, size_t units, int recursive,
                           uint64_t r1);
    XUStatus (*tempName)(struct XUIoeExt *ext, const XUChar *dir, size_t units,
                         const XUIoeTempRequest *request, XUChar **name, size_t *nameUnits);
    XUStatus (*releaseName)(struct XUIoeExt *ext, XUChar *name, uint64_t r1);
} XUIoeExt;
XU_STATIC_ASSERT(offsetof(XUIoeExt, open) == 80, "slots follow the pool");

static inline XUIoeFile *ioeOpen(XUExtensionh ext, const XUChar *path, size_t units,
                                 const XUIoeOpenBlock *block, uint64_t r1, XUJnlh jnl,
                                 const char *handleName, XUStatus *status, void *aux)
{
    return ((XUIoeExt *)ext)->open((XUIoeExt *)ext, path, units, block, r1, jnl, handleName,
                                   status, aux);
}
static inline XUStatus ioeRead(XUIoeFile *file, void **buffer, size_t *count, uint64_t word,
                               uint64_t r1, void *r2)
{
    return file->read(file, buffer, count, word, r1, r2);
}
static inline XUStatus ioeWrite(XUIoeFile *file, const void *bytes, size_t count, uint64_t r1,
                                uint64_t r2, void *aux)
{
    return file->write(file, bytes, count, r1, r2, aux);
}
static inline XUStatus ioeClose(XUIoeFile *file) { return file->generic.destroy(file); }
static inline XUStatus ioeGetPosition(XUIoeFile *file, uint64_t *token)
{
    return file->getPosition(file, token);
}
static inline XUStatus ioeSetPosition(XUIoeFile *file, uint64_t token)
{
    return file->setPosition(file, token);
}
static inline XUStatus ioePositionToOffset(XUIoeFile *file, uint64_t token, uint64_t *offset)
{
    return file->positionToOffset(file, token, offset);
}
static inline XUStatus ioeOffsetToPosition(XUIoeFile *file, uint64_t offset, uint64_t *token)
{
    return file->offsetToPosition(file, offset, token);
}
static inline XUIoeAttributeSet *ioePathAttributes(XUExtensionh ext, XUPoolh pool,
                                                   const XUChar *path, size_t units,
                                                   XUStatus *status, uint64_t options)
{
    return ((XUIoeExt *)ext)->pathAttributes((XUIoeExt *)ext, pool, path, units, status, options);
}
static inline XUIoeAttribute *ioeFindAttribute(XUExtensionh ext, XUIoeAttributeSet *set,
                                               const XUChar *name, size_t nameBytes)
{
    return ((XUIoeExt *)ext)->findAttribute(set, 0, 0, name, nameBytes);
}
static inline XUStatus ioeReleaseAttributes(XUExtensionh ext, XUIoeAttributeSet *set)
{
    return ((XUIoeExt *)ext)->releaseAttributes(set);
}
static inline XUIoeListing *ioeListDirectory(XUExtensionh ext, const XUChar *path, size_t units,
                                             uint64_t *count, XUStatus *status)
{
    return ((XUIoeExt *)ext)->listDirectory((XUIoeExt *)ext, path, units, NULL, 10, count, status,
                                            NULL);
}
static inline XUIoeEntry *ioeNextEntry(XUExtensionh ext, XUIoeListing *listing)
{
    return ((XUIoeExt *)ext)->nextEntry(listing, 0x1000000, 0, 0);
}
static inline XUStatus ioeReleaseEntry(XUExtensionh ext, XUIoeListing *listing, XUIoeEntry *entry)
{
    return ((XUIoeExt *)ext)->releaseEntry(listing, 0, entry);
}
static inline XUStatus ioeReleaseListing(XUExtensionh ext, XUIoeListing *listing)
{
    return ((XUIoeExt *)ext)->releaseListing(listing);
}
static inline XUStatus ioeCreateDirectory(XUExtensionh ext, const XUChar *path, size_t units)
{
    return ((XUIoeExt *)ext)->createDirectory((XUIoeExt *)ext, path, units, NULL);
}
static inline XUStatus ioeDelete(XUExtensionh ext, const XUChar *path, size_t units,
                                 int recursive)
{
    return ((XUIoeExt *)ext)->deletePath((XUIoeExt *)ext, path, units, recursive, 0);
}
static inline XUStatus ioeTempName(XUExtensionh ext, const XUChar *dir, size_t units,
                                   const XUIoeTempRequest *request, XUChar **name,
                                   size_t *nameUnits)
{
    return ((XUIoeExt *)ext)->tempName((XUIoeExt *)ext, dir, units, request, name, nameUnits);
}
static inline XUStatus ioeReleaseName(XUExtensionh ext, XUChar *name)
{
    return ((XUIoeExt *)ext)->releaseName((XUIoeExt *)ext, name, 0);
}

#ifdef __cplusplus
}
#endif

#endif /* XUIOE_H */
