/*
 * tables.h - the status define table and the structure layout table of
 * generated modules (tables.cc).
 */
#ifndef XUSC_CODEGEN_TABLES_H
#define XUSC_CODEGEN_TABLES_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "#define NAME 0x%x\n", formatted with code; 80 rows, then a zero row. */
typedef struct ScriptStatusRow {
    int64_t code;
    const XUChar *text;
    int64_t length; /* units of text */
} ScriptStatusRow;
extern const ScriptStatusRow scriptStatusTable[];

/* A field that compiled code reads: its declaration is a printf form whose
 * one "%s" takes the field name. A list ends with a NULL name. */
typedef struct ScriptLayoutField {
    const char *name;
    uint32_t width;
    uint32_t offset;
    const char *declaration;
} ScriptLayoutField;

/* A structure: its name, total size and listed fields; the table ends with
 * a NULL name. */
typedef struct ScriptLayoutRow {
    const char *name;
    int64_t size;
    const ScriptLayoutField *fields;
} ScriptLayoutRow;
extern const ScriptLayoutRow scriptStructLayoutTable[];

XU_STATIC_ASSERT(sizeof(ScriptStatusRow) == 24, "status row is 24 bytes");
XU_STATIC_ASSERT(sizeof(ScriptLayoutField) == 24, "field row is 24 bytes");
XU_STATIC_ASSERT(sizeof(ScriptLayoutRow) == 24, "structure row is 24 bytes");

#ifdef __cplusplus
}
#endif

#endif /* XUSC_CODEGEN_TABLES_H */
