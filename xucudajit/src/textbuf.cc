/*
 * textbuf.cc - the compiler's growable texts, pooled objects and its report
 * routine.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "imc.h"
#include "xum.h"

namespace imc {

// Keeps a text as one heap block that doubles when it runs out, with its length and a closing NUL
// updated by each append. bufNew() starts at 256 bytes and bufFree() accepts null. Apart from the
// texts, an object can be made inside a pool of its own, and a message goes either to the journal
// by its status or, with XU_OK, as plain text to journal and receiver.
TextBuf *bufNew()
{
    auto *b = static_cast<TextBuf *>(std::calloc(1, sizeof(TextBuf)));
    if (b == nullptr)
        return nullptr;
    b->data = static_cast<char *>(std::malloc(256));
    if (b->data == nullptr) {
        std::free(b);
        return nullptr;
    }
    b->cap = 256;
    b->data[0] = 0;
    return b;
}

void bufFree(TextBuf *b)
{
    if (b == nullptr)
        return;
    std::free(b->data);
    std::free(b);
}

bool bufAppend(TextBuf *b, const char *text, size_t n)
{
    // The free room must exceed n, as the closing NUL takes a byte: with 250 of 256 used, 6 more
    // bytes already double the block.
    if (n >= b->cap - b->len) {
        size_t want = b->cap;
        while (want - b->len <= n) {
            if (want > SIZE_MAX / 2)
                return false;
            want *= 2;
        }
        // Kept in its own variable so that a failed realloc leaves the old text in place.
        auto *grown = static_cast<char *>(std::realloc(b->data, want));
        if (grown == nullptr)
            return false;
        b->data = grown;
        b->cap = want;
    }
    std::memcpy(b->data + b->len, text, n);
    b->len += n;
    b->data[b->len] = 0;
    return true;
}

const char *bufText(TextBuf *b)
{
    b->data[b->len] = 0;
    return b->data;
}

void *newPooled(const char *poolName, size_t size, XUPoolh *pool)
{
    XUPoolCreateParms parms;
    std::memset(&parms, 0, sizeof parms);
    *pool = xuPoolCreate(xuKernel, &parms, nullptr, poolName);
    if (*pool == nullptr)
        return nullptr;
    void *made = xumAlloc(*pool, size, XU_MEM_ZERO);
    // The object was to live in the pool just made, so without it the pool goes too and the caller
    // sees null in both places.
    if (made == nullptr) {
        xumPoolDestroy(*pool);
        *pool = nullptr;
        return nullptr;
    }
    std::memset(made, 0, size); /* whatever the pool does with the flag */
    return made;
}

void report(const xuimcMessageSink *sink, int severity, const char *text, XUStatus status,
            const char *arg)
{
    if (sink == nullptr)
        return;
    if (status != XU_OK) {
        if (sink->journal != nullptr)
            xuJnlMessage(sink->journal, severity, status, arg != nullptr ? arg : "");
        return;
    }
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (sink->journal != nullptr)
        xuJnlPrint(sink->journal, severity, u"%.*hs", 0, static_cast<int>(n), text);
    if (sink->textReceiver != nullptr) {
        auto receive = reinterpret_cast<xuimcReceiveText>(
            static_cast<void **>(sink->textReceiver)[6]);
        if (receive != nullptr)
            receive(sink->textReceiver, text, n);
    }
}

} // namespace imc
