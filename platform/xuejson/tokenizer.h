/*
 * tokenizer.h - the JSON tokenizer of "xuejson": one pass over UTF-8 text
 * that calls back once per value (xuejson.h says what they see).
 */
#ifndef XUEJSON_TOKENIZER_H
#define XUEJSON_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xuejson.h"

namespace xjson {

class Tokenizer {
public:
    /* record: the caller's callback record; flags: JSON_OPT_*. */
    Tokenizer(XUJsonCallbacks *record, uint32_t flags) : cb_(record), flags_(flags) {}

    /* Parses text whole. On failure errorOffset() is the byte where it
     * failed. */
    XUStatus parse(const uint8_t *text, size_t length);
    size_t errorOffset() const { return errorAt_; }

    /* Row and column (from 1, columns in characters) of a byte offset. */
    static void position(const uint8_t *text, size_t length, size_t offset, int *row,
                         int *column);

private:
    XUStatus value(const uint8_t *&p, const uint8_t *end);
    XUStatus string(const uint8_t *&p, const uint8_t *end, uint32_t flags);
    XUStatus number(const uint8_t *&p, const uint8_t *end);
    XUStatus literal(const uint8_t *&p, const uint8_t *end);
    XUStatus close(const uint8_t *&p);
    bool skipBlank(const uint8_t *&p, const uint8_t *end, XUStatus *status);
    XUStatus failAt(const uint8_t *p, XUStatus status);

    XUJsonCallbacks *cb_;
    uint32_t flags_;
    const uint8_t *begin_ = nullptr;
    size_t errorAt_ = 0;
    std::vector<uint8_t> stack_;  /* '[' or '{' per open container */
    std::string scratch_;         /* a string with escapes, resolved */
};

} // namespace xjson

#endif
