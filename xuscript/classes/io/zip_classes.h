/*
 * zip_classes.h - the ZIP archive classes' instance layouts (ArchiveFile,
 * ZipArchive with its entry index, ArchiveEntry), the kernel option that
 * caps how much an entry may claim, and the entry maker ZipArchive uses.
 */
#ifndef XUSC_ZIP_CLASSES_H
#define XUSC_ZIP_CLASSES_H

#include "engine.h"
#include "xuioe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest entry (its stored or its inflated bytes) a script may have
 * allocated, a 64-bit integer option in bytes; header sizes come from the
 * archive and are not trusted further than this. */
#define XUSC_ZIP_LIMIT_OPTION XUTEXT("xuscript.zip.maxEntrySize")
#define XUSC_ZIP_LIMIT_OPTION_UNITS 25
#define XUSC_ZIP_DEFAULT_LIMIT ((uint64_t)256 * 1024 * 1024)

/* ArchiveFile instance: the archive's path, a private copy. */
typedef struct XUScriptArchiveFile {
    XUScriptObject object;
    XUScriptString *path;
} XUScriptArchiveFile;

/* One local file header of an open archive. */
typedef struct ZipEntry {
    uint32_t compressed;        /* method not 0 */
    double modTime;             /* the archive file's MODTIME, every entry alike */
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t crc32;             /* from the header, or the data descriptor when streamed */
    XUScriptString *name;       /* "/" and the name bytes as Latin-1 */
    uint64_t dataOffset;
    struct ZipEntry *next;      /* older entry */
    XUBoolean crcFollows;       /* header flag 3: the CRC may come in a data descriptor */
} ZipEntry;

/* ZipArchive instance: the inherited path, then the open file and the
 * entries, newest first. */
typedef struct XUScriptZipArchive {
    XUScriptObject object;
    XUScriptString *path;
    XUIoeFile *theFile;
    ZipEntry *entries;
} XUScriptZipArchive;

/* ArchiveEntry instance. expectedCrc is checked after inflation when
 * hasCrc is set (entries read from an archive). */
typedef struct XUScriptArchiveEntry {
    XUScriptObject object;
    XUBoolean dataIsCompressed;
    XUScriptData *data;
    XUScriptDate *modTime;
    XUScriptString *name;
    uint32_t uncompressLen;
    uint32_t expectedCrc;
    XUBoolean hasCrc;
} XUScriptArchiveEntry;

/* The entry size cap: the option's value when set and above 0, else the
 * default. */
uint64_t zipEntryLimit(XUScriptContext *context);

/* CRC-32 of count bytes (zlib's). */
uint32_t zipCrc32(const void *bytes, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_ZIP_CLASSES_H */
