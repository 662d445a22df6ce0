/*
 * unicode_class.cc - character class tests of one XUChar unit.
 *
 * With a language service, ASCII units are answered from the ASCII rows and
 * every other unit by the service's class test (after a first try to load the
 * Unicode database extension it draws on). Without one, the range tables of
 * the Unicode Character Database 9.0.0 answer. White space has its own list.
 */
#include <atomic>
#include <mutex>

#include "gvunicode.h"

namespace {

std::mutex unicodeDbLock;
thread_local bool loadingUnicodeDb = false;

const XUChar kUnicodeDbName[] = u"xunlsudb";

XUNls *languageService()
{
    XUHndlp h = xuKernel;
    return h != nullptr ? h->nls : nullptr;
}

/* Load the database extension once per service object. A failed load leaves
 * the field NULL and is tried again by the next test. The lock keeps two
 * first tests from loading twice; a class test made by the loading thread
 * itself (from inside the load) does not load again. */
void loadUnicodeDb(XUNls *nls)
{
    std::atomic_ref<XUExtensionh> field(nls->nlsUnicodeDb);
    if (field.load(std::memory_order_acquire) != nullptr || loadingUnicodeDb)
        return;
    std::lock_guard<std::mutex> guard(unicodeDbLock);
    if (field.load(std::memory_order_acquire) != nullptr)
        return;
    XUHndlp kernel = nls->header.hndl;
    if (kernel == nullptr || kernel->xuExtensionLoad == nullptr)
        return;
    loadingUnicodeDb = true;
    XUExtensionh db = kernel->xuExtensionLoad(kernel, kUnicodeDbName, 8, nullptr);
    loadingUnicodeDb = false;
    field.store(db, std::memory_order_release);
}

XUBoolean inRanges(const GVRangeTable &table, uint32_t unit)
{
    int lo = 0;
    int hi = static_cast<int>(table.count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const GVUniRange &row = table.rows[mid];
        if (unit < row.first)
            hi = mid - 1;
        else if (unit <= row.last)
            return TRUE;
        else
            lo = mid + 1;
    }
    return FALSE;
}

/* The service's answer for a unit, or -1 when the range tables must answer. */
int serviceAnswer(XUChar c, uint32_t mask)
{
    XUNls *nls = languageService();
    if (nls == nullptr || nls->nlsCharClass == nullptr)
        return -1;
    if (c < 128)
        return (gvCharClassTable[c].category & mask) != 0;
    loadUnicodeDb(nls);
    return nls->nlsCharClass(nls, c, mask);
}

XUBoolean classTest(XUChar c, uint32_t mask, const GVRangeTable &table)
{
    int answer = serviceAnswer(c, mask);
    if (answer >= 0)
        return static_cast<XUBoolean>(answer);
    return inRanges(table, c);
}

bool isHexLetter(XUChar c)
{
    return (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66) || (c >= 0xFF21 && c <= 0xFF26) ||
           (c >= 0xFF41 && c <= 0xFF46);
}

} // namespace

extern "C" {

XUBoolean gvIsDigitT(XUChar c) { return classTest(c, GV_CLASS_DIGIT, gvDigitRanges); }
XUBoolean gvIsLowerT(XUChar c) { return classTest(c, GV_CLASS_LOWER, gvLowerRanges); }
XUBoolean gvIsUpperT(XUChar c) { return classTest(c, GV_CLASS_UPPER, gvUpperRanges); }
XUBoolean gvIsAlphaT(XUChar c) { return classTest(c, GV_CLASS_ALPHA, gvAlphaRanges); }
XUBoolean gvIsPrintT(XUChar c) { return classTest(c, GV_CLASS_PRINT, gvPrintRanges); }
XUBoolean gvIsPunctT(XUChar c) { return classTest(c, GV_CLASS_PUNCT, gvPunctRanges); }
XUBoolean gvIsGraphT(XUChar c) { return classTest(c, GV_CLASS_GRAPH, gvGraphRanges); }
XUBoolean gvIsCntrlT(XUChar c) { return classTest(c, GV_CLASS_CNTRL, gvCntrlRanges); }

XUBoolean gvIsAlnumT(XUChar c)
{
    int answer = serviceAnswer(c, GV_CLASS_ALNUM);
    if (answer >= 0)
        return static_cast<XUBoolean>(answer);
    return inRanges(gvAlphaRanges, c) || inRanges(gvDigitRanges, c);
}

XUBoolean gvIsXDigitT(XUChar c)
{
    if (isHexLetter(c))
        return TRUE;
    return classTest(c, GV_CLASS_XDIGIT, gvXDigitRanges);
}

/* Never asks the service; units above the list's last entry cost one test. */
XUBoolean gvIsSpaceT(XUChar c)
{
    const GVRangeTable &list = gvSpaceRanges;
    if (c > list.rows[list.count - 1].last)
        return FALSE;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (c < list.rows[i].first)
            return FALSE;
        if (c <= list.rows[i].last)
            return TRUE;
    }
    return FALSE;
}

} // extern "C"
