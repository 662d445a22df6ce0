/*
 * fwd_host.cc - the kernel's host services: call-stack walks, the traceback
 * text built from them, and continuable exceptions.
 */
#include <cstring>

#include "xu.h"

namespace {

/* Lives on the caller's stack for one xutraceback. */
struct TracebackContext {
    char *cursor;
    size_t left;
    const char *separator;
    size_t separatorLength;
    bool wroteFrame;
};

void copyCut(TracebackContext *tc, const char *text, size_t length)
{
    size_t n = length < tc->left ? length : tc->left;
    if (n != 0) {
        std::memcpy(tc->cursor, text, n);
        tc->cursor += n;
        tc->left -= n;
    }
}

/* One frame: separator (after the first frame) and the frame text, each cut
 * to the room left. The output is never NUL-terminated. */
int xutracebackFrame(const char *frameText, void *ctx)
{
    auto *tc = static_cast<TracebackContext *>(ctx);
    if (frameText == nullptr || frameText[0] == '\0' || tc->left == 0)
        return 0;
    if (tc->wroteFrame) {
        if (tc->separator != nullptr)
            copyCut(tc, tc->separator, tc->separatorLength);
        if (tc->left == 0)
            return 0;
    } else {
        tc->wroteFrame = true;
    }
    copyCut(tc, frameText, std::strlen(frameText));
    return 0;
}

} // namespace

extern "C" void xuStackWalk(int depth, int skip, int (*frame)(const char *text, void *ctx),
                            void *ctx)
{
    if (xuKernel == nullptr || xuKernel->hostServices == nullptr ||
        xuKernel->hostServices->hostStackWalk == nullptr || frame == nullptr)
        return;
    /* skip + 1: this forwarder's own frame is not the caller's business. */
    xuKernel->hostServices->hostStackWalk(xuKernel, depth, skip + 1, frame, ctx);
}

extern "C" void xutraceback(int depth, int skip, char *buffer, size_t size, size_t *written,
                            const char *separator, size_t separatorLength)
{
    TracebackContext tc{buffer, buffer != nullptr ? size : 0, separator,
                        separator != nullptr ? separatorLength : 0, false};
    xuStackWalk(depth, skip + 1, xutracebackFrame, &tc);
    if (written != nullptr)
        *written = (buffer != nullptr ? size : 0) - tc.left;
}

extern "C" void xuRaise(uint32_t code, uint32_t flags, uint32_t argc, const uint64_t *args)
{
    if (xuKernel == nullptr || xuKernel->hostServices == nullptr ||
        xuKernel->hostServices->hostRaise == nullptr)
        return;
    xuKernel->hostServices->hostRaise(code, flags, argc, args);
}
