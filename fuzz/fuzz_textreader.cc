/*
 * fuzz_textreader - arbitrary bytes read line by line through TextReader.
 *
 * The first byte picks the encoding (UTF-8, UTF-16BE, or the XUChar form
 * taken as it stands), the next four give the sizes of the short reads a
 * File subclass hands the reader in turn, and the rest is the file. The
 * lines must be the ones a strict decoding of the bytes gives: every one of
 * them when the input is valid, and for invalid input the lines before the
 * first bad byte followed by a failing status, never a clean end. Decoded
 * lines are thus always valid UTF-16. The context runs in a capped pool of
 * the harness that must hold no block afterwards.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_engine.h"
#include "objects.h"
#include "scstring.h"

namespace {

using fuzzengine::check;

/* ---------------------------------------------------- the input file */

const fuzzengine::InputFile &textFile()
{
    static fuzzengine::InputFile file("fuzz_textreader");
    return file;
}

/* ------------------------------------------- a File of short reads */

/* The sizes read(Data, offset, count) hands out in turn: the byte plus
 * one, never 0 (a File that answers nothing ends the input by design), and
 * 0xFF for all that was asked. */
uint8_t gPieces[4];
size_t gNextPiece = 0;

XUStatus shortRead(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *result)
{
    if (numargs < 3)
        return XU_ARGERROR;
    cVal capped[3] = {args[0], args[1], args[2]};
    uint8_t code = gPieces[gNextPiece++ % 4];
    size_t piece = static_cast<size_t>(code) + 1;
    if (code != 0xFF && capped[2].uintValue > piece)
        capped[2].uintValue = piece;
    return callSuperclass(context, u"read", u"(lxuscript.lang.Data;uu)u", object, capped, 3,
                          result);
}

XUScriptFunction gShortRows[] = {
    {u"read", u"(lxuscript.lang.Data;uu)u", shortRead},
};

/* ------------------------------------------------- the strict oracle */

struct Decoded {
    std::u16string text;  /* the units up to the first bad byte */
    bool valid = true;
};

void putScalar(std::u16string &out, uint32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

Decoded decodeUtf8(const uint8_t *p, size_t n)
{
    Decoded d;
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        if (b < 0x80) {
            d.text += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                             : b >= 0xF0 && b <= 0xF4  ? 4
                                                                       : 0;
        if (len == 0 || i + len > n) {
            d.valid = false;
            return d;
        }
        uint32_t c = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                d.valid = false;
                return d;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        /* No overlong forms, no surrogates, nothing past U+10FFFF. */
        if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c < 0xE000)) {
            d.valid = false;
            return d;
        }
        putScalar(d.text, c);
        i += len;
    }
    return d;
}

Decoded decodeUtf16be(const uint8_t *p, size_t n)
{
    Decoded d;
    size_t i = 0;
    while (i + 2 <= n) {
        char16_t u = static_cast<char16_t>((p[i] << 8) | p[i + 1]);
        if (u >= 0xDC00 && u < 0xE000) {
            d.valid = false;
            return d;
        }
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 4 > n) {
                d.valid = false;
                return d;
            }
            char16_t low = static_cast<char16_t>((p[i + 2] << 8) | p[i + 3]);
            if (low < 0xDC00 || low >= 0xE000) {
                d.valid = false;
                return d;
            }
            d.text += u;
            d.text += low;
            i += 4;
            continue;
        }
        d.text += u;
        i += 2;
    }
    /* A character cut off by the end of the file. */
    if (i < n)
        d.valid = false;
    return d;
}

/* The XUChar form as it stands: an odd last byte is dropped. */
Decoded asUnits(const uint8_t *p, size_t n)
{
    Decoded d;
    for (size_t i = 0; i + 2 <= n; i += 2)
        d.text += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    return d;
}

/* Lines cut at LF and 0x0015; characters after the last end are a line of
 * their own when the text is whole. Only lines whose end was seen count
 * for a text cut short by a bad byte. */
std::vector<std::u16string> linesOf(const Decoded &d)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < d.text.size(); ++i) {
        if (d.text[i] == 0x000A || d.text[i] == 0x0015) {
            lines.push_back(d.text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (d.valid && start < d.text.size())
        lines.push_back(d.text.substr(start));
    return lines;
}

bool validUtf16(const XUString *s)
{
    for (XUStrSize i = 0; i < s->len; ++i) {
        XUChar u = s->stg[i];
        if (u >= 0xDC00 && u < 0xE000)
            return false;
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 1 >= s->len || s->stg[i + 1] < 0xDC00 || s->stg[i + 1] >= 0xE000)
                return false;
            ++i;
        }
    }
    return true;
}

/* ------------------------------------------------------------ a run */

void runOnce(XUScriptContext *context, const uint8_t *data, size_t size)
{
    if (size < 5)
        return;
    const uint64_t encodings[] = {NLSCEI_UTF8, NLSCEI_UTF16BE, NLSCEI_UTF16};
    uint64_t encoding = encodings[data[0] % 3];
    std::memcpy(gPieces, data + 1, sizeof gPieces);
    gNextPiece = 0;
    data += 5;
    size -= 5;
    const fuzzengine::InputFile &file = textFile();
    file.write(data, size);

    Decoded decoded = encoding == NLSCEI_UTF8      ? decodeUtf8(data, size)
                      : encoding == NLSCEI_UTF16BE ? decodeUtf16be(data, size)
                                                   : asUnits(data, size);
    std::vector<std::u16string> want = linesOf(decoded);

    XUScriptLanguagePackage *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
    XUScriptClass shortFileClass{u"ShortFile",
                                 lang->package.classes[XUSC_CLASS_FILE],
                                 nullptr,
                                 0,
                                 gShortRows,
                                 1,
                                 nullptr,
                                 0,
                                 nullptr,
                                 0,
                                 static_cast<int32_t>(sizeof(XUScriptFile)),
                                 u"XUScriptFile",
                                 nullptr};

    XUStatus status = XU_OK;
    XUScriptObject *list = newAutorelease(context, &status);
    check(list != nullptr);
    XUScriptObject *path = stringFromText(context, file.wide().data(),
                                          static_cast<XUStrSize>(file.wide().size()), &status);
    check(path != nullptr);
    cVal arg{};
    arg.objectValue = path;
    XUScriptObject *shortFile =
        newObject(context, &shortFileClass, &arg, 1, u"(lxuscript.lang.String;)v", FALSE, &status);
    check(shortFile != nullptr);
    cVal args[2];
    args[0].objectValue = shortFile;
    args[1].uintValue = encoding;
    XUScriptObject *reader = newObject(context, lang->package.classes[XUSC_CLASS_TEXTREADER],
                                       args, 2, u"(lxuscript.lang.File;u)v", FALSE, &status);
    check(reader != nullptr);
    cVal opened{};
    check(findAndCall(context, u"open", u"()b", nullptr, reader, nullptr, 0, &opened) == XU_OK);
    check(opened.boolValue != 0);

    size_t got = 0;
    for (;;) {
        /* Each line's objects go with a list of their own. */
        XUScriptObject *inner = newAutorelease(context, &status);
        check(inner != nullptr);
        cVal line{};
        status = findAndCall(context, u"readLine", u"()lxuscript.lang.String;", nullptr, reader,
                             nullptr, 0, &line);
        bool ended = status != XU_OK || line.objectValue == nullptr;
        if (status != XU_OK) {
            /* Only input that is not valid fails, and never as a clean end. */
            check(!decoded.valid);
            check(line.objectValue == nullptr);
            check(got <= want.size());
        } else if (line.objectValue == nullptr) {
            check(decoded.valid && got == want.size());
        } else {
            const XUString *text = &reinterpret_cast<XUScriptString *>(line.objectValue)->string;
            check(got < want.size());
            const std::u16string &expected = want[got];
            check(static_cast<size_t>(text->len) == expected.size());
            check(expected.empty() || std::memcmp(text->stg, expected.data(),
                                                  expected.size() * sizeof(XUChar)) == 0);
            if (encoding != NLSCEI_UTF16)
                check(validUtf16(text));
            ++got;
        }
        releaseObject(context, inner);
        if (ended)
            break;
    }
    releaseObject(context, reader);
    releaseObject(context, shortFile);
    releaseObject(context, path);
    releaseObject(context, list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzengine::runInContext("fuzz textreader pool",
                             [&](XUScriptContext *context) { runOnce(context, data, size); });
    return 0;
}
