/*
 * mask.h - what keeps secrets out of the client's logs: the values of the
 * secret header lines (httpSecretHeader in headers.h is the one list of
 * their names), the query and the user:password@ part of a URL.
 *
 * Two forms. A URL or path text is masked whole (httpcMaskedUrl). Wire
 * traffic is masked as a stream (httpcMaskWire): a connection keeps one
 * HttpcWireMask per direction, so a line split across two reads or resent
 * after a partial write is still recognised. Bytes whose fate is not known
 * yet (the authority of a URL, until it shows whether it holds a password)
 * are held back and appear in the output of a later call.
 *
 * Internal to the client (C++ only).
 */
#ifndef HTTPC_MASK_H
#define HTTPC_MASK_H

#include <cstdint>
#include <string>

#include "connection.h"

/* Stands for whatever was hidden. */
extern const char kHttpcMask[];      /* "*******" */
extern const XUChar kHttpcMaskT[];   /* u"*******" */

/* The URL (or path) with the password part of its authority ("user:pw@"
 * becomes "*******@") and its query (everything after '?') replaced. */
std::u16string httpcMaskedUrl(const XUChar *url, uint64_t units);

/* Mask bytes of one direction of a connection, continuing from state;
 * the masked bytes are appended to out. True when anything was hidden or
 * held back (out then differs from the input). */
bool httpcMaskWire(HttpcWireMask *state, const uint8_t *bytes, size_t length, std::string &out);

#endif
