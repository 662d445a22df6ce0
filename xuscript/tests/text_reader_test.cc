/*
 * text_reader_test.cc - TextReader over Files in a temporary directory:
 * lines cut at their ends in several encodings, the end of the input,
 * invalid input, and Files that deliver their bytes in short pieces so that
 * characters and pipeline output are cut across reads.
 */
#include "classes_fixture.h"
#include "temp_dir.h"

#include "../classes/io/io_classes.h"

#include <unistd.h>

namespace {

using namespace classtest;
using xusctest::TempDir;
using xutest::utf8;

// The status readLine must give for bytes that do not form whole characters in the reader's
// encoding. lines() ends its list with this status as text, so the tests compare it like any other
// line.
constexpr XUStatus kInvalidInput = static_cast<XUStatus>(0x803fe813);

/* A File whose read(Data, offset, count) hands out at most gPieceSize bytes
 * per call, through File's own read. */
size_t gPieceSize = 1;

// Takes the place of File's read in ShortFile: it only lowers the count and lets File do the
// reading, so the file position and the answered byte count stay File's own.
XUStatus shortRead(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *result)
{
    if (numargs < 3)
        return XU_ARGERROR;
    // The cap goes into a copy, so the caller's argument array keeps the count it asked for.
    cVal capped[3] = {args[0], args[1], args[2]};
    // With gPieceSize 3, a request for 100 bytes becomes one for 3, while a request for 2 stays 2.
    // A gPieceSize of 0 turns each read into a request for nothing.
    if (capped[2].uintValue > gPieceSize)
        capped[2].uintValue = gPieceSize;
    return callSuperclass(context, u"read", u"(lxuscript.lang.Data;uu)u", object, capped, 3,
                          result);
}

// The row overrides File's read by carrying the same name and signature text; shortRead passes
// that same pair on to the superclass.
XUScriptFunction gShortRows[] = {
    {u"read", u"(lxuscript.lang.Data;uu)u", shortRead},
};

/* A pipeline in front of the reader's own that offers only a few bytes of
 * output room, so every chunk comes back XU_OUTFULL with input left over. */
struct NarrowPipeline {
    // Must stay the first member: the reader holds a pointer to pub alone, and both callbacks cast
    // that pointer back to the whole struct.
    XUNlsPipeline pub;
    // The pipeline the reader made for itself. The wrapper owns it after the swap, and
    // narrowRelease gives it up.
    XUNlsPipeline *real;
    size_t room;
};

// Only the output room is changed. The input and the context go through untouched, and the real
// pipeline gets itself as its first argument, not the wrapper it knows nothing of.
XUStatus narrowTranscode(XUNlsPipeline *p, XUNLS_TransContext *ctx, const void *in,
                         size_t inBytes, void *out, size_t room, size_t *written)
{
    auto *self = reinterpret_cast<NarrowPipeline *>(p);
    if (room > self->room)
        room = self->room;
    return self->real->pipelineTranscode(self->real, ctx, in, inBytes, out, room, written);
}

XUStatus narrowRelease(XUNlsPipeline *p)
{
    auto *self = reinterpret_cast<NarrowPipeline *>(p);
    // The real pipeline goes first, since the pointer to it lives in the struct deleted on the
    // next line.
    self->real->pipelineRelease(self->real);
    delete self;
    return XU_OK;
}

// The helpers chain up: file() makes the File, reader() puts a TextReader over it, open() starts
// it and lines() drains it; readAll() does all four for one text. The objects belong to the
// context's list, so the tests release none of them.
class TextReaderTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        ASSERT_FALSE(tmp.path.empty());
        // ShortFile adds no fields of its own, so its instance size is that of XUScriptFile and
        // File's methods find their data where they expect it.
        shortFileClass = XUScriptClass{u"ShortFile",
                                       langClass(XUSC_CLASS_FILE),
                                       nullptr,
                                       0,
                                       gShortRows,
                                       XUSC_ROW_COUNT(gShortRows),
                                       nullptr,
                                       0,
                                       nullptr,
                                       0,
                                       static_cast<int32_t>(sizeof(XUScriptFile)),
                                       u"XUScriptFile",
                                       nullptr};
    }
    /* A File (or a ShortFile) of the path, owned by the context's list. */
    XUScriptObject *file(const std::string &name, bool shortReads = false)
    {
        cVal arg = O(string(tmp.wide(name)));
        XUStatus status = XU_OK;
        // Construction is expected to succeed even when no file of that name exists; a missing
        // file shows up later, when the reader is opened.
        XUScriptObject *f =
            newObject(context, shortReads ? &shortFileClass : langClass(XUSC_CLASS_FILE), &arg,
                      1, u"(lxuscript.lang.String;)v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return f;
    }

    /* A TextReader over the File, owned by the context's list. */
    XUScriptObject *reader(XUScriptObject *f, uint64_t encoding, XUStatus want = XU_OK)
    {
        cVal args[2] = {O(f), U(encoding)};
        XUStatus status = XU_OK;
        XUScriptObject *r = newObject(context, langClass(XUSC_CLASS_TEXTREADER), args, 2,
                                      u"(lxuscript.lang.File;u)v", TRUE, &status);
        EXPECT_EQ(status, want);
        return r;
    }

    // A file that cannot be opened is not a failed call: the status is still XU_OK and only the
    // boolean says no.
    bool open(XUScriptObject *r)
    {
        cVal opened{};
        EXPECT_EQ(call(r, u"open", u"()b", {}, &opened), XU_OK);
        return opened.boolValue != 0;
    }

    /* Every line up to the NULL at the end, each in brackets; a failing
     * status ends the list as "<status>". */
    std::u16string lines(XUScriptObject *r, int limit = 100)
    {
        std::u16string all;
        // The limit stops a reader that never reports its end. Sixty lines take 61 calls, the last
        // one for the NULL; 100 lines or more would run into the limit and end in "<no end>".
        for (int i = 0; i < limit; ++i) {
            cVal line{};
            XUStatus status = call(r, u"readLine", u"()lxuscript.lang.String;", {}, &line);
            if (status != XU_OK)
                return all + statusText(status);
            // The end is a null String with XU_OK. An empty line is a String without characters,
            // and comes out as "[]".
            if (line.objectValue == nullptr)
                return all;
            all += u"[" + textOf(line.objectValue) + u"]";
        }
        return all + u"<no end>";
    }

    std::u16string readAll(const std::string &bytes, uint64_t encoding, bool shortReads = false)
    {
        // put() closes its stream before it returns, so the bytes are in the file when the reader
        // opens it. Each call replaces the text of the one before.
        tmp.put("in.txt", bytes);
        XUScriptObject *r = reader(file("in.txt", shortReads), encoding);
        if (r == nullptr || !open(r))
            return u"<not open>";
        return lines(r);
    }

    TempDir tmp{"treader"};
    // newObject is given a pointer to this class, so it has to outlive the ShortFiles made from
    // it; as a member it lasts through TearDown.
    XUScriptClass shortFileClass{};
};

std::string utf16(const std::u16string &text)
{
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

TEST_F(TextReaderTest, LinesInEachEncoding)
{
    const std::string longLine(5000, 'x');
    // In the odd-length case five units make ten bytes and "e" is the eleventh: it has no partner
    // and is dropped without an error, unlike a UTF-8 character cut off at the end of a file.
    struct Case {
        const char *what;
        std::string bytes;
        uint64_t encoding;
        std::u16string want;
    } cases[] = {
        {"empty file", "", NLSCEI_UTF8, u""},
        {"last line without its end", "a\nbc", NLSCEI_UTF8, u"[a][bc]"},
        {"line end last", "a\nbc\n", NLSCEI_UTF8, u"[a][bc]"},
        {"two ends in a row", "a\n\nb\n", NLSCEI_UTF8, u"[a][][b]"},
        {"only line ends", "\n\n", NLSCEI_UTF8, u"[][]"},
        {"carriage return stays", "a\r\nb\r\n", NLSCEI_UTF8, u"[a\r][b\r]"},
        {"UTF-8 characters", "h\xc3\xa9llo\n\xe2\x82\xac \xf0\x9f\x98\x80", NLSCEI_UTF8,
         u"[h\u00e9llo][\u20ac \U0001F600]"},
        {"Latin-1", "caf\xe9\nna\xefve", NLSCEI_LATIN1, u"[caf\u00e9][na\u00efve]"},
        {"a 5000-character line over three refills", longLine + "\nz", NLSCEI_UTF8,
         u"[" + std::u16string(5000, u'x') + u"][z]"},
        {"XUChar text as it stands", utf16(u"h\u00e9\nyo"), NLSCEI_UTF16, u"[h\u00e9][yo]"},
        {"0x0015 ends a line", utf16(u"a\u0015b"), NLSCEI_UTF16, u"[a][b]"},
        {"odd length loses the last byte", utf16(u"ab\ncd") + "e", NLSCEI_UTF16, u"[ab][cd]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(readAll(c.bytes, c.encoding)), utf8(c.want))
            << c.what;
}

TEST_F(TextReaderTest, ShortReadsCutCharactersAcrossChunks)
{
    /* Characters of one to four bytes, a long line, CR LF and an empty line. */
    std::string text = "\xc3\xa9t\xc3\xa9\n\xe2\x82\xac\xf0\x9f\x98\x80!\r\n\n";
    std::u16string want = u"[\u00e9t\u00e9][\u20ac\U0001F600!\r][]";
    // These 700 characters take 2100 bytes, more than the largest piece. After the 17 bytes in
    // front of them, a full piece of 2047 holds 676 of them and two bytes of the next.
    for (int i = 0; i < 700; ++i)
        text += "\xe2\x82\xac";
    text += "\nend";
    want += u"[" + std::u16string(700, u'\u20ac') + u"][end]";
    // The character outside the basic plane is a surrogate pair, so small pieces cut inside units
    // as well as between the two halves.
    const std::u16string wide = u"w\u00e9\nx\U0001F600y\nz";
    for (size_t piece : {1u, 2u, 3u, 5u, 7u, 2047u}) {
        gPieceSize = piece;
        EXPECT_EQ(utf8(readAll(text, NLSCEI_UTF8, true)), utf8(want))
            << "UTF-8 in pieces of " << piece;
        EXPECT_EQ(utf8(readAll(utf16(wide), NLSCEI_UTF16, true)),
                  "[w\xc3\xa9][x\xf0\x9f\x98\x80y][z]")
            << "XUChar text in pieces of " << piece << ": an odd byte waits for its partner";
    }
    // gPieceSize is shared by the whole file and keeps this 0 afterwards, so a test that uses
    // ShortFile has to set it first.
    gPieceSize = 0;
    EXPECT_EQ(utf8(readAll(text, NLSCEI_UTF8, true)), "")
        << "a File that answers 0 bytes ends the input rather than spin";
}

TEST_F(TextReaderTest, OutputThatDoesNotFitIsTakenUpByTheNextRefill)
{
    /* Input left over after a full output must be the rest of all the valid
     * bytes, the carried ones included, whatever the size of the last read. */
    std::string text;
    std::u16string want;
    // Sixty lines stay below the limit of lines(). They come to 1070 bytes, so a piece of 4096 can
    // take in the whole file at once and leave only the output to be cut.
    for (int i = 0; i < 60; ++i) {
        std::string n = std::to_string(i);
        text += "l\xc3\xadnea " + n + " \xe2\x82\xac\xf0\x9f\x98\x80\n";
        want += u"[l\u00ednea " + std::u16string(n.begin(), n.end()) + u" \u20ac\U0001F600]";
    }
    tmp.put("in.txt", text);
    for (size_t piece : {1u, 3u, 100u, 4096u}) {
        // Four bytes are the least that can work: a surrogate pair needs them all. Six leave two
        // bytes over whenever a pair does not fit behind a single unit.
        for (size_t room : {4u, 6u, 64u}) {
            gPieceSize = piece;
            XUScriptObject *r = reader(file("in.txt", true), NLSCEI_UTF8);
            ASSERT_NE(r, nullptr);
            auto *state = reinterpret_cast<XUScriptTextReader *>(r);
            ASSERT_NE(state->pipeline, nullptr);
            auto *narrow = new NarrowPipeline{};
            narrow->pub.pipelineTranscode = narrowTranscode;
            narrow->pub.pipelineRelease = narrowRelease;
            // The real pipeline has to be saved before the reader's field is overwritten below.
            // The swap comes before open, so all the text passes through the narrow one.
            narrow->real = state->pipeline;
            narrow->room = room;
            state->pipeline = &narrow->pub;
            ASSERT_TRUE(open(r));
            EXPECT_EQ(utf8(lines(r)), utf8(want))
                << "pieces of " << piece << ", output room " << room;
        }
    }
}

TEST_F(TextReaderTest, InvalidInputAndMisuse)
{
    // The good line "ok" is not delivered here, because the bad bytes follow it in the same short
    // input. In the cut-off case further down, "[ab]" does come out before the status.
    tmp.put("bad.txt", "ok\n\xff\xfe\n");
    XUScriptObject *bad = reader(file("bad.txt"), NLSCEI_UTF8);
    ASSERT_TRUE(open(bad));
    EXPECT_EQ(utf8(lines(bad)), utf8(statusText(kInvalidInput))) << "bytes invalid in UTF-8";
    EXPECT_EQ(utf8(lines(bad)), utf8(statusText(kInvalidInput)))
        << "the reader keeps saying so until it is opened again";
    EXPECT_EQ(utf8(readAll("ab\ncd\xc3", NLSCEI_UTF8)), "[ab]" + utf8(statusText(kInvalidInput)))
        << "a character cut off by the end of the file is never dropped silently";

    tmp.put("in.txt", "a\n");
    XUScriptObject *f = file("in.txt");
    XUScriptObject *r = reader(f, NLSCEI_UTF8);
    cVal line{};
    EXPECT_EQ(call(r, u"readLine", u"()lxuscript.lang.String;", {}, &line), XU_ARGERROR)
        << "readLine before open";
    ASSERT_TRUE(open(r));
    EXPECT_EQ(utf8(lines(r)), "[a]");
    EXPECT_EQ(utf8(lines(r)), "") << "the end stays the end";
    ASSERT_TRUE(open(r)) << "a second open starts over";
    EXPECT_EQ(utf8(lines(r)), "[a]");

    // The two refusals differ: a null File is an argument error, an encoding without a pipeline a
    // plain failure.
    EXPECT_EQ(reader(nullptr, NLSCEI_UTF8, XU_ARGERROR), nullptr);
    EXPECT_EQ(reader(f, 999999, XU_FAILED), nullptr) << "no pipeline for the encoding";

    XUScriptObject *missing = reader(file("missing.txt"), NLSCEI_UTF8);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(open(missing));
    EXPECT_EQ(call(missing, u"readLine", u"()lxuscript.lang.String;", {}, &line), XU_ARGERROR);
}

} // namespace
