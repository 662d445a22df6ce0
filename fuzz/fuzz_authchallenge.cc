/*
 * fuzz_authchallenge - the HTTP client's authentication challenge parser on
 * arbitrary WWW-Authenticate and Proxy-Authenticate lines.
 *
 * The first input byte picks the record (host or proxy), its state (idle,
 * in an NTLM or Negotiate exchange, complete, failed) and what the scripted
 * security context answers; the rest, read as UTF-16 units when its top bit
 * says so and as Latin-1 bytes otherwise, is split into lines at LF. Each
 * line goes through the client's challenge entry point and must agree with
 * a plain model: the split of word and parameters, the schemes an idle
 * record offers, the token a running exchange hands its context (exactly
 * the Base64 bytes, or a failed exchange for anything that is not Base64),
 * and the value made from the context's answer.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"
#include "xucident.h"
#include "xufuzzclient.h"
#include "xukernel_host.h"

namespace {

using xufuzz::check;

/* ------------------------------------------------------------ the model */

bool space(char16_t c) { return gvIsSpaceT(c) != 0; }

// hasParams stands for the non-null parameter pointer the client returns, so "no parameters" stays
// distinct from any text.
struct Split {
    std::u16string word;
    bool hasParams = false;
    std::u16string params;
};

// Trims both ends, then cuts at the first blank. "  NTLM  abc " gives b = 2, e = 11 and blank = 6;
// p moves on to 8, so the word is "NTLM" and the parameters are "abc". A line of nothing but
// blanks gives an empty word.
Split modelSplit(const std::u16string &line)
{
    size_t b = 0, e = line.size();
    while (b < e && space(line[b]))
        ++b;
    while (e > b && space(line[e - 1]))
        --e;
    Split s;
    // Only U+0020 ends the word, though trimming takes whatever space() accepts. The search runs
    // over the untrimmed line, so a hit at or past e lies in the trimmed tail and means there are
    // no parameters.
    size_t blank = line.find(u' ', b);
    if (blank == std::u16string::npos || blank >= e) {
        s.word = line.substr(b, e - b);
        return s;
    }
    s.word = line.substr(b, blank - b);
    size_t p = blank + 1;
    while (p < e && space(line[p]))
        ++p;
    if (p < e) {
        s.hasParams = true;
        s.params = line.substr(p, e - p);
    }
    return s;
}

// Returns the scheme's bit, or 0 for an unknown word, which lets runLine OR the result into the
// offered set without a special case. Two words share the Negotiate bit.
uint32_t modelScheme(const std::u16string &word)
{
    std::string up;
    for (char16_t c : word) {
        // Has to come before the narrowing to char: U+014E would otherwise lose its high byte and
        // pass for 'N'.
        if (c > 0x7f)
            return 0;
        up.push_back(char(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
    if (up == "BASIC")
        return HTTPAUTH_BASIC;
    if (up == "DIGEST")
        return HTTPAUTH_DIGEST;
    if (up == "KERBEROS" || up == "NEGOTIATE")
        return HTTPAUTH_NEGOTIATE;
    if (up == "NTLM")
        return HTTPAUTH_NTLM;
    return 0;
}

/* Base64 as the client reads a server token: groups of four, the last of
 * which may end in "=" (or "==", where the fourth unit is not looked at);
 * nothing after a padded group; nothing beyond ASCII. */
bool modelDecode(const std::u16string &t, std::string *out)
{
    static const std::string k =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    // Empty text passes this test and decodes to no bytes, successfully.
    if (t.size() % 4 != 0)
        return false;
    // val() narrows to char, so without this pass U+0141 would count as 'A'.
    for (char16_t ch : t)
        if (ch > 0x7f)
            return false;
    // Gives -1 for anything outside the alphabet, '=' included, so the group code below tells
    // padding apart by looking at the unit itself.
    auto val = [&](char16_t ch) {
        size_t at = k.find(char(ch));
        return at == std::string::npos ? -1 : int(at);
    };
    bool ended = false;
    for (size_t i = 0; i < t.size(); i += 4) {
        if (ended)
            return false;
        int a = val(t[i]), b = val(t[i + 1]), c = val(t[i + 2]), d = val(t[i + 3]);
        if (a < 0 || b < 0)
            return false;
        // Four six-bit values fill 24 bits, taken out from the top. "QUI=" is 16, 20, 8, which
        // makes v 0x414200 and yields the two bytes 0x41 0x42.
        uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12);
        if (c >= 0 && d >= 0) {
            v |= (uint32_t(c) << 6) | uint32_t(d);
            out->push_back(char(v >> 16));
            out->push_back(char(v >> 8));
            out->push_back(char(v));
        } else if (c >= 0 && t[i + 3] == u'=') {
            // The two low bits of the third value are dropped without being checked, so "QUJ="
            // decodes to the same bytes as "QUI=".
            v |= uint32_t(c) << 6;
            out->push_back(char(v >> 16));
            out->push_back(char(v >> 8));
            ended = true;
        } else if (t[i + 2] == u'=') {
            out->push_back(char(v >> 16));
            ended = true;
        } else {
            return false;
        }
    }
    return true;
}

// Padded Base64 for the expected header value. The single byte 0x01 gives v = 0x010000, hence the
// indexes 0 and 16 and the text "AQ==".
std::string modelEncode(const std::string &bytes)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast through uint8_t keeps a byte such as 0xfe from being sign-extended over the
        // other bits of v.
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= uint8_t(bytes[i + 2]);
        s += k[(v >> 18) & 63];
        s += k[(v >> 12) & 63];
        s += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        s += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return s;
}

/* ------------------------------------------------ the scripted context */

struct Context {
    // Must stay the first member: the client holds a pointer to pub, and step and destroy cast
    // that pointer back to the whole Context.
    XUSecContext pub{};
    XUStatus answer = XU_OK;
    std::string out;
    // One entry per step call; runLine compares the count before and after a line to see whether
    // the context was called.
    std::vector<std::string> inputs;
    // Set when the context is handed to a record and cleared by destroy. The object is static, so
    // this flag is what shows a use after destroy or a second destroy.
    bool alive = false;

    // Records the token and answers as scripted. The output token is lent, not copied: it points
    // into out, which must not change while an exchange runs.
    static XUStatus step(XUSecContext *ctx, SecContextStepParms *p, int)
    {
        auto *self = reinterpret_cast<Context *>(ctx);
        check(self->alive);
        check(p->outToken != nullptr && p->outTokenLength != nullptr);
        self->inputs.emplace_back(static_cast<const char *>(p->inToken), p->inTokenLength);
        *p->outToken = self->out.data();
        *p->outTokenLength = self->out.size();
        return self->answer;
    }
    static XUStatus destroy(void *ctx)
    {
        auto *self = static_cast<Context *>(ctx);
        check(self->alive);
        self->alive = false;
        return XU_OK;
    }
};

XUHndlp g_kernel = nullptr;
HttpcInstance g_inst{};
HttpClient *g_client = nullptr;
Context g_ctx;

// Runs its body once per process. The client and g_ctx outlive each input, which is why the entry
// point resets the record before and after use.
void setUp()
{
    if (g_client != nullptr)
        return;
    g_client = xufuzz::openClient(&g_kernel, &g_inst);
    g_ctx.pub.generic.oven = XU_GENERIC_TAG;
    g_ctx.pub.generic.destroy = Context::destroy;
    g_ctx.pub.secContextStep = Context::step;
}

std::string text(const HttpcBuffer *b)
{
    std::string s;
    const XUChar *t = httpcBufText(b);
    for (uint64_t i = 0; i < httpcBufUnits(b); ++i)
        s.push_back(char(t[i]));
    return s;
}

// Feeds one line to the client and judges the result by the state the record had before the call.
// The record carries over from line to line, so a line that completes an exchange puts the next
// one under the default case.
void runLine(HttpcAuthState *rec, bool proxy, const std::u16string &line)
{
    /* The split itself. */
    const XUChar *word = nullptr, *params = nullptr;
    uint64_t wn = 0, pn = 0;
    httpAuthSplitChallenge(line.data(), int64_t(line.size()), &word, &wn, &params, &pn);
    Split m = modelSplit(line);
    check(std::u16string(word, wn) == m.word);
    check((params != nullptr) == m.hasParams);
    if (params != nullptr) {
        // The parameters must be a view into the caller's line, and their end must not pass the
        // line's end.
        check(params >= line.data() && params + pn <= line.data() + line.size());
        check(std::u16string(params, pn) == m.params);
    }

    uint32_t before = rec->state;
    uint32_t offered = rec->offeredSchemes;
    size_t steps = g_ctx.inputs.size();
    XUStatus st = proxy ? httpAuthOnProxyAuthenticate(g_client, line.data(), int64_t(line.size()))
                        : httpAuthOnWwwAuthenticate(g_client, line.data(), int64_t(line.size()));
    // A failed exchange is still XU_OK here; the failure shows only in rec->state.
    check(st == XU_OK);
    check(rec->state <= HTTPC_AUTH_FAILED);
    uint32_t bit = modelScheme(m.word);
    switch (before) {
    case HTTPC_AUTH_IDLE:
        check(rec->state == HTTPC_AUTH_IDLE);
        check(rec->offeredSchemes == (offered | bit));
        break;
    case HTTPC_AUTH_CONTINUING: {
        // An unknown word has bit 0 and lands here too, as a running exchange has a nonzero
        // scheme.
        if (bit != rec->scheme) {
            /* Another scheme's line: nothing changes. */
            check(rec->state == before && g_ctx.inputs.size() == steps);
            break;
        }
        // A bare scheme word leaves the exchange waiting, and a token kept from an earlier line
        // must be gone.
        if (!m.hasParams) {
            check(rec->state == before && rec->serverToken == nullptr);
            break;
        }
        // The token is kept as the text received, even when it turns out not to be Base64, so this
        // check comes before decoding.
        check(rec->serverToken != nullptr &&
              std::u16string(rec->serverToken, rec->serverTokenLength) == m.params);
        std::string bytes;
        if (!modelDecode(m.params, &bytes)) {
            check(rec->state == HTTPC_AUTH_FAILED && g_ctx.inputs.size() == steps);
            break;
        }
        check(g_ctx.inputs.size() == steps + 1 && g_ctx.inputs.back() == bytes);
        // Both of these answers finish the exchange; only XUCIDENT_CONTINUING keeps the context
        // for another token.
        if (g_ctx.answer == XU_OK || g_ctx.answer == XUCIDENT_CONTINUE_NEEDED)
            check(rec->state == HTTPC_AUTH_COMPLETE);
        else if (g_ctx.answer == XUCIDENT_CONTINUING)
            check(rec->state == HTTPC_AUTH_CONTINUING);
        else
            check(rec->state == HTTPC_AUTH_FAILED);
        if (rec->state != HTTPC_AUTH_FAILED) {
            // An empty answer means an empty header value. Otherwise the prefix follows the
            // record's scheme, not the word in the line, so a "Kerberos" line is answered with
            // "Negotiate ". For NTLM the scripted bytes 01 02 fe give a value starting "NTLM
            // AQL+".
            std::string want = g_ctx.out.empty()
                                   ? ""
                                   : (rec->scheme == HTTPAUTH_NTLM ? "NTLM " : "Negotiate ") +
                                         modelEncode(g_ctx.out);
            check(text(rec->authHeader) == want);
        }
        break;
    }
    default:
        check(rec->state == before);
        if (bit == rec->scheme)
            check(rec->serverToken == nullptr);
        break;
    }
    /* A context is held only while the exchange waits for a token. */
    check((rec->securityContext != nullptr) == (rec->state == HTTPC_AUTH_CONTINUING));
    check(g_ctx.alive == (rec->securityContext != nullptr));
    check(rec->offeredSchemes <= 15);

    /* Whatever was offered, the choice stays within what is allowed. */
    uint32_t scheme = rec->scheme;
    if (rec->state == HTTPC_AUTH_IDLE) {
        check(httpAuthChooseScheme(g_client, rec) == XU_OK);
        // Digest is left out of the mask: it may be offered and allowed, but must not be chosen.
        // With nothing usable in common, the scheme has to stay as it was.
        uint32_t m2 = rec->allowedSchemes & rec->offeredSchemes & (HTTPAUTH_BASIC |
                                                                   HTTPAUTH_NTLM |
                                                                   HTTPAUTH_NEGOTIATE);
        check(m2 == 0 ? rec->scheme == scheme : (rec->scheme & m2) == rec->scheme);
        // Undoes the trial choice so that it cannot influence the next line.
        rec->scheme = scheme;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    if (size < 1)
        return 0;
    // The bit fields overlap. For example, 0x43 means proxy, state 1 (NTLM exchange), allowed
    // schemes 8, answer index 2 (XUCIDENT_CONTINUING), a non-empty output token and Latin-1 text.
    uint8_t mode = data[0];
    bool proxy = (mode & 1) != 0;
    bool wide = (mode & 0x80) != 0;
    HttpClient *c = g_client;
    HttpcAuthState *rec = proxy ? &c->security->proxy : &c->security->host;
    httpAuthReset(c, rec);
    rec->allowedSchemes = (mode >> 3) & 15;
    static const XUStatus answers[] = {XU_OK, XUCIDENT_CONTINUE_NEEDED, XUCIDENT_CONTINUING,
                                       XU_FAILED};
    g_ctx.answer = answers[(mode >> 5) & 3];
    g_ctx.out = (mode & 0x40) != 0 ? std::string("\x01\x02\xfe answer", 10) : std::string();
    // Entries from the previous input would otherwise pile up in this static object.
    g_ctx.inputs.clear();
    switch ((mode >> 1) & 3) {
    case 1:
    case 2:
        rec->scheme = ((mode >> 1) & 3) == 1 ? HTTPAUTH_NTLM : HTTPAUTH_NEGOTIATE;
        rec->schemeWord = rec->scheme == HTTPAUTH_NTLM ? u"NTLM" : u"Negotiate";
        rec->state = HTTPC_AUTH_CONTINUING;
        // Set together with securityContext, since runLine requires the two to agree and both
        // callbacks check the flag.
        g_ctx.alive = true;
        rec->securityContext = &g_ctx.pub;
        break;
    case 3:
        rec->scheme = HTTPAUTH_NTLM;
        rec->schemeWord = u"NTLM";
        rec->state = (mode & 0x10) != 0 ? HTTPC_AUTH_FAILED : HTTPC_AUTH_COMPLETE;
        break;
    default:
        break;
    }

    std::u16string all;
    if (wide) {
        // Units are little-endian, and an odd last byte is dropped.
        for (size_t i = 1; i + 1 < size; i += 2)
            all.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    } else {
        for (size_t i = 1; i < size; ++i)
            all.push_back(char16_t(data[i]));
    }
    size_t start = 0;
    // With <=, empty text still runs one empty line, and "a\n" runs "a" and then an empty line.
    // The cap of 16 bounds the work per input.
    for (int lines = 0; lines < 16 && start <= all.size(); ++lines) {
        size_t end = all.find(u'\n', start);
        if (end == std::u16string::npos)
            end = all.size();
        runLine(rec, proxy, all.substr(start, end - start));
        start = end + 1;
    }
    // An exchange may still be waiting here, so the reset has to destroy its context and drop any
    // server token.
    httpAuthReset(c, rec);
    check(!g_ctx.alive && rec->securityContext == nullptr && rec->serverToken == nullptr);
    return 0;
}
