/*
 * response_head.h - the parser of HTTP/1.x response heads of "netagent":
 * the status line and the header lines up to the empty line.
 *
 * Plain C++ over bytes, with no extension state, so the fuzz target links
 * it alone.
 */
#ifndef NETAGENT_RESPONSE_HEAD_H
#define NETAGENT_RESPONSE_HEAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xu.h"

namespace nagent {

/* A head is at most this long and holds at most this many header lines. */
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxHeaderLines = 256;

struct ResponseHead {
    int minor = 1;  /* HTTP/1.minor */
    int status = 0; /* three digits */
    std::string reason;
    /* Names as sent, values with the surrounding blanks removed; a folded
     * line is joined to the one before with a blank. */
    std::vector<std::pair<std::string, std::string>> headers;
};

/* The length of the head at the start of bytes, the empty line included;
 * 0 while it is not complete. LF and CR LF line ends are both read. */
size_t responseHeadLength(const uint8_t *bytes, size_t length);

/* Parses a complete head (responseHeadLength bytes). HT_BADRESPONSE for
 * anything but "HTTP/1.<digit> <3 digits>[ <reason>]" followed by
 * "name: value" lines, for NUL or a lone CR, and beyond the limits. */
XUStatus parseResponseHead(const uint8_t *bytes, size_t length, ResponseHead *out);

} // namespace nagent

#endif
