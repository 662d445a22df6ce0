/*
 * uriparse.h - the URI grammar of the "xueuri" extension, apart from the
 * extension's objects: parsing a text into parts, building parts into a
 * normal form, and writing the parts out.
 */
#ifndef XUEURI_URIPARSE_H
#define XUEURI_URIPARSE_H

#include <cstdint>
#include <optional>
#include <string>

namespace uriparts {

/* A URI in normal form: every part ASCII, escapes where the grammar needs
 * them, the scheme lower-case, the path absolute without dot segments. */
struct Parts {
    std::string scheme;
    int code = 0;
    std::optional<std::string> userInfo;
    std::string host; /* an IPv6 address keeps its brackets */
    uint32_t port = 0; /* 0: the scheme's default */
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

/* Parse UTF-8 text; nothing when it is not an absolute URI with a host. */
std::optional<Parts> parse(const std::string &text);

/* Build from a scheme code and UTF-8 parts (empty query or fragment
 * optional: absent). Nothing for a bad scheme code or host. */
std::optional<Parts> compose(int code, uint32_t port, const std::string &host,
                             const std::string &path, const std::optional<std::string> &query,
                             const std::optional<std::string> &fragment);

uint32_t defaultPort(int code);
uint32_t effectivePort(const Parts &p);
/* scheme://host[:port]path[?query] */
std::string text(const Parts &p);
/* path[?query] */
std::string target(const Parts &p);
/* Remove "." and ".." segments of an absolute path (RFC 3986 5.2.4). */
std::string removeDotSegments(const std::string &path);

} // namespace uriparts

#endif
