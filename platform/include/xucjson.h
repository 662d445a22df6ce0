/*
 * xucjson.h - the JSON document builder "xucjson": a document is an ordered
 * list of members that serialises to one JSON object.
 *
 * cjsonCreate (ext, &parms, &doc): a new document; parms->initialDict, when
 * given, is a dictionary (xudictionary.h) whose members the document takes
 * in their order (each value retained), else the document starts empty.
 * Operations of a document (doc first):
 *   cjsonSetText  (doc, name, units, text, units): a JSON string member
 *   cjsonSetValue (doc, name, units, value): a member in the JSON form of an
 *                 instance value: strings as strings, typed numbers and
 *                 booleans as numbers and true/false, arrays as arrays,
 *                 dictionaries as objects; the value is retained
 *   cjsonSerialize (doc, pool, 20, &text): the document as UTF-8 JSON in a
 *                 new "XUU8String" record of pool (bytes at stg, byte count
 *                 at len, a zero byte after them); the caller releases it
 *                 through its destroy slot. Only encoding 20 is made.
 * Members keep the order in which they were added; adding a name again adds
 * a second member (the document does not look names up). Member names are
 * taken as given. A value that has no JSON form (an unknown type, a nesting
 * deeper than 256) fails the serialisation with XU_ARGERROR; a lone
 * surrogate in a text is written as U+FFFD.
 * The document owns copies of its texts and one reference to each value;
 * its destroy slot releases them and frees the document.
 */
#ifndef XUCJSON_H
#define XUCJSON_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _XUString;

typedef struct XUCJsonCreateParms {
    void *initialDict;    /* a dictionary instance or NULL */
    uint8_t reserved[32]; /* zero */
} XUCJsonCreateParms;
XU_STATIC_ASSERT(sizeof(XUCJsonCreateParms) == 40, "creation record: a pointer and 32 bytes");

typedef struct XUCJsonDoc XUCJsonDoc;
struct XUCJsonDoc {
    XUGeneric generic; /* destroy */
    XUStatus (*cjsonSetText)(XUCJsonDoc *doc, const XUChar *name, size_t nameUnits,
                             const XUChar *text, size_t textUnits);
    XUStatus (*cjsonSetValue)(XUCJsonDoc *doc, const XUChar *name, size_t nameUnits, void *value);
    XUStatus (*cjsonSerialize)(XUCJsonDoc *doc, XUPoolh pool, NLScei encoding,
                               struct _XUString **text);
};

typedef struct XUCJsonExt {
    XUExtBase base;
    XUStatus (*cjsonCreate)(struct XUCJsonExt *ext, const XUCJsonCreateParms *parms,
                            XUCJsonDoc **doc);
} XUCJsonExt;
XU_STATIC_ASSERT(offsetof(XUCJsonExt, cjsonCreate) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUCJSON_H */
