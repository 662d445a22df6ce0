/*
 * xuefnc.cc - the "xuefnc" extension: the function table, lookup by name
 * and the calling layer of INPUTN (whose informats are in inputn.cc).
 */
#include <cstring>
#include <string>

#include "gvutf.h"
#include "inputn.h"
#include "xuefnc.h"
#include "xum.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuefnc");

namespace {

constexpr uint64_t kMissingDot = 0xFFFFD10000000000ULL;

/* The UTF-8 bytes of a text argument, whichever form it came in. */
bool argText(const XUFncArgEntry &e, const XUFncFunction *fn, std::string *out)
{
    if ((e.kind != XUFNC_ARG_TEXT && e.kind != XUFNC_ARG_TEXT8) || e.value == nullptr)
        return false;
    auto *t = static_cast<const XUFncText *>(e.value);
    if (t->text == nullptr)
        return false;
    if (e.kind == XUFNC_ARG_TEXT8 || fn->textEncoding == NLSCEI_UTF8) {
        out->assign(static_cast<const char *>(t->text), t->length);
        return true;
    }
    auto *u = static_cast<const XUChar *>(t->text);
    out->resize(gvUtf8LenOfUtf16(u, t->length));
    size_t written = 0;
    if (gvUtf16ToUtf8(u, t->length, reinterpret_cast<uint8_t *>(out->data()), out->size(),
                      nullptr, &written) != XU_OK)
        return false;
    out->resize(written);
    return true;
}

int32_t inputn(XUFncArgBlock *block, void *result, XUFncFunction *fn)
{
    double value;
    std::memcpy(&value, &kMissingDot, sizeof value);
    int32_t rc = 0;
    try {
        std::string text, informat;
        if (block == nullptr || block->count != 2)
            rc = 1;
        else if (!argText(block->entries[0], fn, &text))
            block->entries[0].status |= XUFNC_ARG_REJECTED, rc = 1;
        else if (!argText(block->entries[1], fn, &informat) ||
                 !efnc::informatKnown(informat.data(), informat.size()))
            block->entries[1].status |= XUFNC_ARG_REJECTED, rc = 1;
        else {
            long long days = 0;
            if (efnc::readAnyDate(text.data(), text.size(), &days))
                value = static_cast<double>(days);
        }
    } catch (...) {
        rc = 1;
    }
    if (result != nullptr)
        std::memcpy(result, &value, sizeof value);
    return rc;
}

const XUFncItem kTextItems[] = {{2, 0, {0, 0}}, {2, 0, {0, 0}}};

struct Row {
    const char *name;
    XUFncEntry entry;
    XUFncDescriptor descriptor;
};

const Row kRows[] = {
    {"INPUTN", inputn, {2, 2, 0, 2, 0, kTextItems}},
};

bool nameIs(const XUChar *name, size_t units, const char *want)
{
    if (units != std::strlen(want))
        return false;
    for (size_t i = 0; i < units; ++i) {
        XUChar c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<XUChar>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(want[i]))
            return false;
    }
    return true;
}

XUFncFunction *lookup(XUEfncExt *lib, const XUChar *name, size_t units, int, const void *, int)
{
    if (lib == nullptr || name == nullptr || units == 0)
        return nullptr;
    const bool narrow = name[units - 1] == '#';
    if (narrow)
        --units;
    for (const Row &row : kRows) {
        if (!nameIs(name, units, row.name))
            continue;
        XUPoolh pool = xuExtPool(lib);
        auto *fn =
            static_cast<XUFncFunction *>(pool->memAlloc(pool, sizeof(XUFncFunction), XU_MEM_ZERO));
        if (fn == nullptr)
            return nullptr;
        fn->entry = row.entry;
        fn->descriptor = &row.descriptor;
        fn->textEncoding = narrow ? NLSCEI_UTF8 : NLSCEI_UTF16;
        fn->library = lib;
        fn->name = row.name;
        return fn;
    }
    return nullptr;
}

XUStatus freeFunction(XUEfncExt *lib, XUFncFunction *fn)
{
    if (lib == nullptr || fn == nullptr)
        return XU_OK;
    XUPoolh pool = xuExtPool(lib);
    return pool->memFree(pool, fn);
}

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuefnc pool", sizeof(XUEfncExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuefnc(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUEfncExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext != nullptr) {
        ext->lookup = lookup;
        ext->freeFunction = freeFunction;
    }
    return ext;
}
