/*
 * io_engine.h - how the I/O classes reach the file engine xuioe that every
 * context holds: the open block of a File, path attribute queries with the
 * set released on every path, and the statuses the classes add.
 *
 * C++ only, for the files of this folder.
 */
#ifndef XUSC_IO_ENGINE_H
#define XUSC_IO_ENGINE_H

#include "engine.h"
#include "objects.h"
#include "xuioe.h"

#include "../lang/lang_util.h"

#include <cstddef>
#include <cstdint>

namespace xuscio {

/* Reads and writes go to the engine in pieces of at most this size. */
constexpr size_t kPiece = 4096;

/* The engine gave no "FILESIZE" (or "ISDIR") for a path. */
constexpr XUStatus kNoSizeAttribute = static_cast<XUStatus>(0x80bfe801);

inline XUExtensionh fileEngine(XUScriptContext *context)
{
    return context != nullptr ? context->xuioe : nullptr;
}

/* The text of a String object: its units and their count. */
struct PathText {
    const XUChar *text = nullptr;
    size_t units = 0;
};
inline PathText pathOf(XUScriptObject *string)
{
    if (string == nullptr)
        return {};
    const XUString *s = xusclang::textOf(string);
    return {s->stg, s->len > 0 ? static_cast<size_t>(s->len) : 0};
}

/* The attribute set of a path, released when this goes. */
class PathAttributes {
public:
    PathAttributes(XUScriptContext *context, PathText path)
        : engine_(fileEngine(context))
    {
        if (engine_ == nullptr || path.text == nullptr || path.units == 0) {
            status_ = engine_ == nullptr ? XU_NOTSUPPORTED : XU_ARGERROR;
            return;
        }
        status_ = XU_FAILED;
        set_ = ioePathAttributes(engine_, context->pool, path.text, path.units, &status_, 0);
        if (set_ == nullptr && status_ == XU_OK)
            status_ = XU_FAILED;
    }
    ~PathAttributes()
    {
        if (set_ != nullptr)
            ioeReleaseAttributes(engine_, set_);
    }
    PathAttributes(const PathAttributes &) = delete;
    PathAttributes &operator=(const PathAttributes &) = delete;

    /* XU_OK when the set was given. */
    XUStatus status() const { return status_; }

    /* The attribute's 64-bit value; false when the set has no such name. */
    template <size_t N> bool value(const XUChar (&name)[N], uint64_t *out) const
    {
        if (set_ == nullptr)
            return false;
        XUIoeAttribute *a = ioeFindAttribute(engine_, set_, name, (N - 1) * sizeof(XUChar));
        if (a == nullptr || a->value == nullptr)
            return false;
        *out = a->value->value.u;
        return true;
    }
    template <size_t N> bool doubleValue(const XUChar (&name)[N], double *out) const
    {
        if (set_ == nullptr)
            return false;
        XUIoeAttribute *a = ioeFindAttribute(engine_, set_, name, (N - 1) * sizeof(XUChar));
        if (a == nullptr || a->value == nullptr)
            return false;
        *out = a->value->value.d;
        return true;
    }

private:
    XUExtensionh engine_;
    XUIoeAttributeSet *set_ = nullptr;
    XUStatus status_ = XU_OK;
};

} // namespace xuscio

#endif /* XUSC_IO_ENGINE_H */
