/*
 * xustring_token.cc - the tokenizer over a string: tokens separated by runs
 * of delimiter units, by one delimiter text, or by the earliest of several
 * delimiter texts.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

bool usable(XUStringTokenizer *tk, XUString *token)
{
    // The position is checked against the source's present length at each step, since the source
    // may have been changed in between. A position equal to the length is valid and means the end.
    return tk != nullptr && valid(tk->source) && valid(token) && tk->position >= 0 &&
           tk->position <= tk->source->len;
}

/* Store the token's units; the step fails (0) when they cannot be stored. */
int yield(XUStringTokenizer *tk, XUString *token, XUStrSize from, XUStrSize to)
{
    tk->status = Wide::assign(token, tk->source->stg + from, static_cast<size_t>(to - from));
    return tk->status == XU_OK ? 1 : 0;
}

// Ends a step without a token. The result is 0 for a plain end and for an error, so callers tell
// them apart by tk->status.
int finish(XUStringTokenizer *tk, XUString *token, XUStatus status)
{
    tk->remaining = 0;
    tk->status = status;
    if (valid(token))
        Wide::assign(token, nullptr, 0);
    return 0;
}

bool isDelimiter(XUChar c, const XUString *set)
{
    return gvStrTChr(set->stg, set->len, c) >= 0;
}

// Delimiter runs count as one separator, so no token is empty. In ",,a,,b" with ",", the first
// call skips to 2, yields "a" and stops at 5; the second yields "b".
int nextToken(XUStringTokenizer *tk, XUString *delimiter, XUString *token)
{
    if (!usable(tk, token) || !valid(delimiter))
        return finish(tk, token, XU_ARGERROR);
    const XUString *src = tk->source;
    XUStrSize p = tk->position;
    while (p < src->len && isDelimiter(src->stg[p], delimiter))
        ++p;
    if (p >= src->len) {
        tk->position = src->len;
        return finish(tk, token, XU_OK);
    }
    XUStrSize start = p;
    while (p < src->len && !isDelimiter(src->stg[p], delimiter))
        ++p;
    XUStrSize end = p;
    // The run after the token is skipped now so that remaining is right: after "a" in "a,," it is
    // 0.
    while (p < src->len && isDelimiter(src->stg[p], delimiter))
        ++p;
    tk->position = p;
    tk->remaining = p < src->len ? 1 : 0;
    return yield(tk, token, start, end);
}

// The whole delimiter text separates, and neighbouring delimiters give empty tokens: "a----b" with
// "--" yields "a", "" and "b". A delimiter at the very end adds no empty token.
int nextTokenLong(XUStringTokenizer *tk, XUString *delimiter, XUString *token)
{
    if (!usable(tk, token) || !valid(delimiter) || delimiter->len == 0)
        return finish(tk, token, XU_ARGERROR);
    const XUString *src = tk->source;
    XUStrSize start = tk->position;
    if (start >= src->len)
        return finish(tk, token, XU_OK);
    // The match is relative to start, and negative when there is none.
    XUStrSize at = xuzsndx(src->stg + start, src->len - start, delimiter->stg, delimiter->len);
    XUStrSize end = at < 0 ? src->len : start + at;
    tk->position = at < 0 ? src->len : end + delimiter->len;
    tk->remaining = tk->position < src->len ? 1 : 0;
    return yield(tk, token, start, end);
}

// Returns the index of the delimiter that ended the token, or -1 when none did. The last token
// also gives -1, so callers must look at tk->status for errors, including a failed store.
int nextTokenAny(XUStringTokenizer *tk, XUString **delimiters, int count, XUString *token)
{
    if (!usable(tk, token) || (delimiters == nullptr && count > 0) || count < 0) {
        finish(tk, token, XU_ARGERROR);
        return -1;
    }
    const XUString *src = tk->source;
    XUStrSize start = tk->position;
    XUStrSize best = -1;
    int which = -1;
    for (int k = 0; k < count; ++k) {
        const XUString *d = delimiters[k];
        if (!valid(d) || d->len == 0)
            continue;
        XUStrSize at = xuzsndx(src->stg + start, src->len - start, d->stg, d->len);
        // On a tie the lower index wins: for "a--b" with "-" before "--", the token ends at 1 and
        // the next starts at 2. Longer delimiters must therefore be listed first.
        if (at >= 0 && (best < 0 || at < best)) {
            best = at;
            which = k;
        }
    }
    XUStrSize end = which < 0 ? src->len : start + best;
    tk->position = which < 0 ? src->len : end + delimiters[which]->len;
    tk->remaining = tk->position < src->len ? 1 : 0;
    yield(tk, token, start, end);
    return which;
}

XUStatus tokenizerInit(XUString *s, XUStringTokenizer *tk)
{
    if (!valid(s) || tk == nullptr)
        return XU_ARGERROR;
    // The source is referenced, not copied, so it must outlive the tokenizer.
    tk->source = s;
    tk->position = 0;
    tk->remaining = s->len > 0 ? 1 : 0;
    tk->status = XU_OK;
    tk->nextToken = nextToken;
    tk->nextTokenLong = nextTokenLong;
    tk->nextTokenAny = nextTokenAny;
    return XU_OK;
}

} // namespace

void fillTokenizer(XUStringExtension *e) { e->stringTokenizerInit = tokenizerInit; }

} // namespace xus
