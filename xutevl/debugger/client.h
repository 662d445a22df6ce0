/*
 * client.h - the debugger client of a context: the connection to an engine,
 * the reading of its messages, the console transcript and the views that
 * show each response, and the host's request codes.
 */
#ifndef TEVL_DEBUG_CLIENT_H
#define TEVL_DEBUG_CLIENT_H

#include <cstdint>
#include <string>

#include "tevl.h"

/* Statuses of the client's connection steps. */
#define TEVL_DBGC_BIND ((XUStatus)0x8afff1d6)      /* the listener cannot be bound */
#define TEVL_DBGC_LISTEN ((XUStatus)0x8afff1d7)    /* ... cannot listen */
#define TEVL_DBGC_ACCEPT ((XUStatus)0x8afff1d8)    /* no engine connected */
#define TEVL_DBGC_NO_INIT ((XUStatus)0x8afff1d9)   /* the engine left before its init line */
#define TEVL_DBGC_INIT ((XUStatus)0x8afff1da)      /* the init line names no port or UUID */
#define TEVL_DBGC_PARSE ((XUStatus)0x8afff1db)     /* a message cannot be read */
#define TEVL_DBGC_AUTH_LOST ((XUStatus)0x8afff1e2) /* the engine left while authenticating */
#define TEVL_DBGC_REFUSED ((XUStatus)0x8afff1e3)   /* the engine did not answer "ok" */

/* Context methods. */
XUStatus Tevl_parse_json(TevlContext *ctx, const char *text);
int64_t tevl_debug_cli_command(TevlContext *ctx, uint32_t code, const char *text, uint32_t length);
/* The host calls it when the client connection turns readable (event 32). */
void tevl_debug_client_reader(TevlDebugReaderRecord *record);
/* Frees the client's record and closes its connection (context destruction). */
void tevl_debug_client_release(TevlContext *ctx);
/* Engine side: the protocol command a console line (without its "/")
 * stands for, with transaction id 0; false when the line sends nothing. */
bool tevl_debug_cli_translate(TevlContext *ctx, const std::string &text, std::string &command);

/* Pieces the tests reach directly. */
int64_t tevl_debug_send_command(TevlContext *ctx, const char *name, const char *options,
                                const char *data);
XUStatus tevl_debug_pending_add(TevlContext *ctx, int64_t transaction,
                                void (*handler)(TevlContext *, void *), void *userData);
XUStatus tevl_debug_pending_run(TevlContext *ctx, int64_t transaction);
/* The transcript as it stands (empty without a client record). */
std::string tevl_debug_transcript(TevlContext *ctx);

#endif
