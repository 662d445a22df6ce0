/*
 * document.h - the document form of "xuejson" (xuejson.h says what it
 * does): the slots, and the path reader the fuzz target drives directly.
 */
#ifndef XUEJSON_DOCUMENT_H
#define XUEJSON_DOCUMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "xuejson.h"

namespace xjson {

/* One step of a path: a member name (UTF-8) or an array index. */
struct PathStep {
    bool member = false;
    std::string name;
    uint64_t index = 0;
};

/* Splits a NUL-terminated path; false for a malformed one. */
bool parsePath(const XUChar *path, std::vector<PathStep> *steps);

/* The value the steps lead to from at, or NULL. */
XUJsonValue *follow(XUJsonValue *at, const std::vector<PathStep> &steps);

/* Fills the document slots of the instance. */
void fillDocumentSlots(XUJsonExt *ext);

} // namespace xjson

#endif
