/*
 * cookies.h - the cookie jar's records and its date parser.
 *
 * A CookieJar (httpc.h) keeps HttpCookie records in a list in the order
 * they were first set; everything in it comes from the jar's own pool and
 * every walk or change of the list happens under the jar's lock.
 *
 * Times are seconds since 1960-01-01 UTC, the kernel clock's base
 * (xuClockRead): HTTPC_COOKIE_EPOCH_1970 is 1970-01-01 in that base.
 */
#ifndef HTTPC_COOKIES_H
#define HTTPC_COOKIES_H

#include <stdint.h>

#include "httpc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HTTPC_COOKIE_EPOCH_1970 315619200.0

struct HttpCookie {
    HttpCookie *next;
    XUChar *name;
    uint64_t nameLength;
    XUChar *value;
    uint64_t valueLength;
    XUChar *pathText;        /* the Path attribute as received, or the default path */
    uint64_t pathTextLength;
    XUChar *path;            /* what requests are matched against; NULL: every path */
    uint64_t pathLength;
    XUChar *domain;          /* without a leading '.'; the request host by default */
    uint64_t domainLength;
    double expires;          /* kernel clock seconds; 0: a session cookie */
    uint8_t httpOnly;
    uint8_t secure;
};

/* The jar's destroy and clear slots. */
XUStatus cookieJarDestroy(void *jar);
XUStatus cookieJarClear(CookieJar *jar);

/*
 * An Expires date (the forms of HTTP dates: "Sun, 06 Nov 1994 08:49:37
 * GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", and
 * their usual variants) as kernel clock seconds in *out. Zone names are
 * asked of the time-zone extension xuetz; numeric zones ("+0100") are read
 * here. HTTPC_BAD_DATE (with *out untouched) for anything else.
 */
XUStatus httpParseCookieDate(const XUChar *text, uint64_t length, double *out);

#ifdef __cplusplus
}
#endif

#endif /* HTTPC_COOKIES_H */
