/*
 * encodings.cc - encoding identifiers (NLScei) and their converter names.
 *
 * One row per identifier the service can convert: the converter name the
 * Unicode library opens for it. Identifiers that stand for a family of code
 * pages (IBM, EBCDIC, ISO, ...), vendor code pages the library has no table
 * for, and "UNKNOWN"/"BINARY" have no row: transcoders for them are refused.
 * The "open edition" EBCDIC forms are the plain code page with line feed and
 * new line swapped, as that system's files use them.
 */
#include <algorithm>
#include <iterator>

#include "nls/nls_internal.h"

namespace xuk::nls {

namespace {

struct EncodingRow {
    NLScei id;
    const char *converter;
};

/* Sorted by id: looked up by bisection. */
constexpr EncodingRow kEncodings[] = {
    {20, "UTF-8"},
    {24, "UTF-16BE"},
    {25, "UTF-16LE"},
    {26, "UTF-32BE"},
    {27, "UTF-32LE"},
    {28, "US-ASCII"},
    {29, "ISO-8859-1"},
    {30, "ISO-8859-2"},
    {33, "ISO-8859-5"},
    {34, "ISO-8859-6"},
    {35, "ISO-8859-7"},
    {36, "ISO-8859-8"},
    {37, "ISO-8859-9"},
    {38, "ISO-8859-10"},
    {39, "ISO-8859-11"},
    {40, "ISO-8859-15"},
    {41, "ibm-437"},
    {42, "ibm-850"},
    {43, "ibm-852"},
    {44, "ibm-857"},
    {45, "ibm-858"},
    {46, "ibm-862"},
    {47, "ibm-864"},
    {48, "ibm-865"},
    {49, "ibm-866"},
    {50, "ibm-869"},
    {51, "ibm-874"},
    {52, "ibm-921"},
    {53, "ibm-922"},
    {54, "ibm-1129"},
    {55, "ibm-720"},
    {56, "ibm-737"},
    {57, "ibm-775"},
    {58, "ibm-860"},
    {59, "ibm-863"},
    {60, "windows-1250"},
    {61, "windows-1251"},
    {62, "windows-1252"},
    {63, "windows-1253"},
    {64, "windows-1254"},
    {65, "windows-1255"},
    {66, "windows-1256"},
    {67, "windows-1257"},
    {68, "windows-1258"},
    {69, "macintosh"},
    {72, "x-mac-greek"},
    {74, "x-mac-centraleurroman"},
    {75, "x-mac-turkish"},
    {78, "ibm-37"},
    {79, "ibm-273"},
    {80, "ibm-277"},
    {81, "ibm-278"},
    {82, "ibm-280"},
    {83, "ibm-284"},
    {84, "ibm-285"},
    {85, "ibm-297"},
    {86, "ibm-420"},
    {87, "ibm-424"},
    {88, "ibm-500"},
    {89, "ibm-838"},
    {90, "ibm-870"},
    {91, "ibm-875"},
    {95, "ibm-1025"},
    {96, "ibm-1026"},
    {97, "ibm-1047"},
    {98, "ibm-1112"},
    {99, "ibm-1122"},
    {100, "ibm-1130"},
    {101, "ibm-420,swaplfnl"},
    {102, "ibm-424,swaplfnl"},
    {103, "ibm-838,swaplfnl"},
    {104, "ibm-870,swaplfnl"},
    {105, "ibm-875,swaplfnl"},
    {108, "ibm-1025,swaplfnl"},
    {109, "ibm-1026,swaplfnl"},
    {110, "ibm-1047,swaplfnl"},
    {111, "ibm-1112,swaplfnl"},
    {112, "ibm-1122,swaplfnl"},
    {113, "ibm-1130,swaplfnl"},
    {114, "hp-roman8"},
    {117, "ibm-937"},
    {118, "windows-950"},
    {119, "EUC-TW"},
    {122, "ibm-950"},
    {123, "Big5"},
    {124, "ibm-935"},
    {125, "ibm-1383"},
    {126, "windows-936"},
    {129, "ibm-939"},
    {130, "ibm-930"},
    {134, "EUC-JP"},
    {136, "windows-31j"},
    {137, "ibm-942"},
    {138, "Shift_JIS"},
    {139, "ibm-933"},
    {140, "EUC-KR"},
    {141, "windows-949"},
    {142, "ibm-949"},
    {158, "JIS7"},
    {162, "SCSU"},
    {167, "ISO-2022-JP"},
    {168, "ISO-2022-KR"},
    {169, "ISO-2022-CN"},
    {173, "ibm-37,swaplfnl"},
    {174, "ibm-273,swaplfnl"},
    {176, "ibm-277,swaplfnl"},
    {177, "ibm-278,swaplfnl"},
    {178, "ibm-280,swaplfnl"},
    {179, "ibm-284,swaplfnl"},
    {180, "ibm-285,swaplfnl"},
    {181, "ibm-297,swaplfnl"},
    {182, "ibm-500,swaplfnl"},
    {183, "ibm-1140"},
    {184, "ibm-1141"},
    {185, "ibm-1142"},
    {186, "ibm-1143"},
    {187, "ibm-1144"},
    {188, "ibm-1145"},
    {189, "ibm-1146"},
    {190, "ibm-1147"},
    {191, "ibm-1148"},
    {192, "ibm-1140,swaplfnl"},
    {193, "ibm-1141,swaplfnl"},
    {194, "ibm-1142,swaplfnl"},
    {195, "ibm-1143,swaplfnl"},
    {196, "ibm-1144,swaplfnl"},
    {197, "ibm-1145,swaplfnl"},
    {198, "ibm-1146,swaplfnl"},
    {199, "ibm-1147,swaplfnl"},
    {200, "ibm-1148,swaplfnl"},
    {205, "GB18030"},
};

constexpr bool sortedById()
{
    for (size_t i = 1; i < std::size(kEncodings); ++i)
        if (kEncodings[i - 1].id >= kEncodings[i].id)
            return false;
    return true;
}
static_assert(sortedById(), "encoding rows are sorted by id, one row per id");

} // namespace

NLScei canonicalEncoding(NLScei id)
{
    /* The user and system encodings are the session encoding. */
    if (id == NLSCEI_USER || id == NLSCEI_SYSTEM)
        return kSessionEncoding;
    return id;
}

const char *converterName(NLScei id)
{
    id = canonicalEncoding(id);
    auto it = std::lower_bound(std::begin(kEncodings), std::end(kEncodings), id,
                               [](const EncodingRow &r, NLScei v) { return r.id < v; });
    if (it == std::end(kEncodings) || it->id != id)
        return nullptr;
    return it->converter;
}

} // namespace xuk::nls
