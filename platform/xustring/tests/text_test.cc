/* Strings through the extension's slots: making, editing, comparing, the
 * records over constant text and the reference count of the header. */
#include <cstring>

#include "xustring_fixture.h"

namespace xustest {
namespace {

using xutest::narrow;

// Reads the extension record as an array of pointers from stringCreateEncoded up to, but not
// including, reserved. This holds only while each member in that span has the size of a pointer. A
// slot added inside the span is checked with no change here.
TEST_F(StringTest, EverySlotIsFilled)
{
    auto *slots = reinterpret_cast<void **>(ext);
    size_t first = offsetof(XUStringExtension, stringCreateEncoded) / sizeof(void *);
    size_t end = offsetof(XUStringExtension, reserved) / sizeof(void *);
    for (size_t i = first; i < end; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot at offset " << i * sizeof(void *);
    EXPECT_EQ(ext->pool != nullptr, true);
}

TEST_F(StringTest, CreateCopiesOrKeepsText)
{
    // The text is static because the string made with copy FALSE points straight at it and must
    // not outlive it.
    static const XUChar kLiteral[] = u"kept";
    struct Case {
        const char *name;
        const XUChar *text;
        XUStrSize len;
        XUBoolean copy;
        std::u16string want;
    } cases[] = {
        {"counted", u"hello world", 5, TRUE, u"hello"},
        {"terminated", u"abc", -1, TRUE, u"abc"},
        {"no text", nullptr, 0, TRUE, u""},
        {"no text, -1", nullptr, -1, TRUE, u""},
        {"not copied", kLiteral, -1, FALSE, u"kept"},
        {"counted is copied anyway", kLiteral, 2, FALSE, u"ke"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XUString *s = ext->stringCreate(ext, pool, c.text, c.len, c.copy);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(text(s), c.want);
        EXPECT_EQ(s->extHandle, ext);
        EXPECT_EQ(s->pool, pool);
        EXPECT_EQ(s->encoding, 25);
        EXPECT_FALSE(s->isStatic);
        // Only copy FALSE together with length -1 keeps the caller's pointer. A counted text may
        // stop before its terminator, as "ke" does in "kept", so it gets its own block whatever
        // the flag says.
        if (c.copy == FALSE && c.len == -1) {
            EXPECT_EQ(s->stg, kLiteral);
        } else if (c.text != nullptr) {
            EXPECT_NE(s->stg, c.text);
        }
        EXPECT_EQ(ext->stringDestroy(s), XU_OK);
    }
    // Refused are a negative length other than -1, a null text with a length above 0, and a
    // missing pool.
    EXPECT_EQ(ext->stringCreate(ext, pool, u"x", -2, TRUE), nullptr);
    EXPECT_EQ(ext->stringCreate(ext, pool, nullptr, 3, TRUE), nullptr);
    EXPECT_EQ(ext->stringCreate(ext, nullptr, u"x", 1, TRUE), nullptr);
}

// Room for 255 units means an allocSize of at least 256. Text that fits in this room must be added
// without a new block, so pointers to the text stay valid.
TEST_F(StringTest, SizedStringHasRoomWithoutMoving)
{
    XUString *s = ext->stringCreateSized(ext, pool, nullptr, 0, 255);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 0);
    EXPECT_TRUE(s->needsFree);
    EXPECT_GE(s->allocSize, 256);
    XUChar *before = s->stg;
    std::u16string chunk(200, u'x');
    ASSERT_EQ(ext->stringConcatText(s, chunk.data(), 200, 25), XU_OK);
    EXPECT_EQ(s->stg, before) << "room given at creation was not used";
    EXPECT_EQ(text(s), chunk);
    ext->stringDestroy(s);
}

/* One edit of a string holding "hello": appending, replacing or inserting
 * text given in an encoding. */
struct EditCase {
    const char *name;
    // The index counts only for Insert. A len of -1 means that the input ends at its zero
    // terminator.
    enum { Concat, Copy, Insert } op;
    XUStrSize index;
    const void *input;
    XUStrSize len;
    NLScei enc;
    XUStatus status;
    // The whole text after the edit; for a refused edit this is the untouched "hello".
    std::u16string want;
};

// Runs each edit on a fresh "hello", so no case depends on another. Input in a foreign encoding is
// converted as part of the edit, and an edit that fails for any listed reason must leave the old
// text in place.
TEST_F(StringTest, EditsTakeTextInEveryEncoding)
{
    // A count is in units of the input's encoding: the 9 in the mixed UTF-8 case covers ab, two
    // bytes, four bytes and c. The malformed UTF-8 inputs differ in kind: a stray continuation
    // byte, an overlong form, a character cut short and an encoded surrogate.
    const EditCase cases[] = {
        {"append XUChar", EditCase::Concat, 0, u" world", -1, 25, XU_OK, u"hello world"},
        {"append counted XUChar", EditCase::Concat, 0, u"!?", 1, 25, XU_OK, u"hello!"},
        {"append UTF-8", EditCase::Concat, 0, "\xC3\xA9\xF0\x9F\x98\x80", -1, 20, XU_OK,
         u"hello\u00E9\U0001F600"},
        {"append windows-1252", EditCase::Concat, 0, "\x80\xE9", 2, 62, XU_OK, u"hello\u20AC\u00E9"},
        {"append Shift_JIS", EditCase::Concat, 0, "\x82\xA0", 2, 138, XU_OK, u"hello\u3042"},
        {"append nothing", EditCase::Concat, 0, nullptr, 0, 20, XU_OK, u"hello"},
        {"replace with UTF-8", EditCase::Copy, 0, "caf\xC3\xA9", -1, 20, XU_OK, u"caf\u00E9"},
        {"counted UTF-8 after ASCII", EditCase::Concat, 0, "ab\xC3\xA9\xF0\x9F\x98\x80" "c", 9, 20,
         XU_OK, u"helloab\u00E9\U0001F600c"},
        {"counted ASCII then stray byte", EditCase::Copy, 0, "ab\x80", 3, 20, (XUStatus)0x803fe808,
         u"hello"},
        {"replace with empty", EditCase::Copy, 0, u"", -1, 25, XU_OK, u""},
        {"insert at start", EditCase::Insert, 0, u">>", 2, 25, XU_OK, u">>hello"},
        {"insert inside", EditCase::Insert, 2, "--", 2, 20, XU_OK, u"he--llo"},
        {"insert at end", EditCase::Insert, 5, u"!", 1, 25, XU_OK, u"hello!"},
        {"insert past end", EditCase::Insert, 6, u"!", 1, 25, XU_ARGERROR, u"hello"},
        {"insert before start", EditCase::Insert, -1, u"!", 1, 25, XU_ARGERROR, u"hello"},
        {"bad length", EditCase::Concat, 0, u"x", -5, 25, XU_ARGERROR, u"hello"},
        {"stray continuation", EditCase::Concat, 0, "a\x80z", -1, 20, (XUStatus)0x803fe808, u"hello"},
        {"overlong form", EditCase::Copy, 0, "\xC0\xAF", 2, 20, (XUStatus)0x803fe808, u"hello"},
        {"cut inside character", EditCase::Insert, 1, "\xE2\x82", 2, 20, (XUStatus)0x803fe808,
         u"hello"},
        {"encoded surrogate", EditCase::Concat, 0, "\xED\xA0\x80", 3, 20, (XUStatus)0x803fe808,
         u"hello"},
        {"bad Shift_JIS", EditCase::Concat, 0, "\x82\x20", 2, 138, (XUStatus)0x803fe808, u"hello"},
        {"unknown encoding", EditCase::Concat, 0, "x", 1, 9999, (XUStatus)0x803fe813, u"hello"},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        XUString *s = make(u"hello");
        XUStatus st = XU_FAILED;
        switch (c.op) {
        case EditCase::Concat:
            st = ext->stringConcatText(s, c.input, c.len, c.enc);
            break;
        case EditCase::Copy:
            st = ext->stringCopyText(s, c.input, c.len, c.enc);
            break;
        case EditCase::Insert:
            st = ext->stringInsertText(s, c.index, c.input, c.len, c.enc);
            break;
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(text(s), c.want) << narrow(text(s));
        ext->stringDestroy(s);
    }
}

// The same string may be source and target of one call, so an edit must not lose its source when
// the target's block grows or its text shifts.
TEST_F(StringTest, StringToStringEdits)
{
    XUString *a = make(u"abc");
    XUString *b = make(u"XY");
    ASSERT_EQ(ext->stringConcat(a, b), XU_OK);
    EXPECT_EQ(text(a), u"abcXY");
    ASSERT_EQ(ext->stringConcat(a, a), XU_OK) << "a string appended to itself";
    EXPECT_EQ(text(a), u"abcXYabcXY");
    // The ten units go in after the first three, giving abc, then the whole old text, then its
    // last seven units: 20 in all. Index 21 is therefore one past the last valid insert position.
    ASSERT_EQ(ext->stringInsert(a, 3, a), XU_OK);
    EXPECT_EQ(text(a), u"abcabcXYabcXYXYabcXY");
    EXPECT_EQ(ext->stringInsert(a, 21, b), XU_ARGERROR);
    ASSERT_EQ(ext->stringCopy(a, b), XU_OK);
    EXPECT_EQ(text(a), u"XY");
    // Copying a string onto itself must keep the text, not empty the target before reading it.
    EXPECT_EQ(ext->stringCopy(a, a), XU_OK);
    EXPECT_EQ(text(a), u"XY");
    EXPECT_EQ(ext->stringConcat(a, nullptr), XU_ARGERROR);

    // The clone has a block of its own, so either string can be edited or destroyed without
    // touching the other.
    XUString *c = ext->stringClone(ext, pool, b);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->stg, b->stg);
    EXPECT_EQ(text(c), u"XY");
    XUString *tail = ext->stringSubstring(ext, pool, c, 1);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(text(tail), u"Y");
    // A start equal to the length, 2 here, gives an empty string; a start past it gives no string
    // at all.
    XUString *none = ext->stringSubstring(ext, pool, c, 2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(text(none), u"");
    EXPECT_EQ(ext->stringSubstring(ext, pool, c, 3), nullptr);
    for (XUString *s : {a, b, c, tail, none})
        ext->stringDestroy(s);
}

// Checks exact, case-blind and prefix comparison against text in several encodings, then suffixes,
// whole string objects and searching.
TEST_F(StringTest, ComparisonsAgainstStringsAndTexts)
{
    XUString *s = make(u"Hello W\u00F6rld");
    struct Case {
        const char *name;
        // Points to a member of the extension that is itself a function pointer, so one table can
        // drive three slots with the same signature.
        XUBoolean (*XUStringExtension::*slot)(XUString *, const void *, XUStrSize, NLScei, XUStatus *);
        const void *input;
        XUStrSize len;
        NLScei enc;
        XUBoolean want;
        XUStatus status;
    } cases[] = {
        {"equal XUChar", &XUStringExtension::stringEqualText, u"Hello W\u00F6rld", -1, 25, TRUE, XU_OK},
        {"equal UTF-8", &XUStringExtension::stringEqualText, "Hello W\xC3\xB6rld", -1, 20, TRUE, XU_OK},
        {"equal windows-1252", &XUStringExtension::stringEqualText, "Hello W\xF6rld", -1, 62, TRUE, XU_OK},
        {"equal differs in case", &XUStringExtension::stringEqualText, u"hello w\u00F6rld", -1, 25, FALSE, XU_OK},
        {"equal prefix only", &XUStringExtension::stringEqualText, u"Hello", -1, 25, FALSE, XU_OK},
        {"case-blind", &XUStringExtension::stringCaseEqualText, "HELLO W\xC3\x96RLD", -1, 20, TRUE, XU_OK},
        {"case-blind differs", &XUStringExtension::stringCaseEqualText, u"HELLO WORLD", -1, 25, FALSE, XU_OK},
        {"prefix", &XUStringExtension::stringStartsWithText, "Hello", 5, 20, TRUE, XU_OK},
        {"empty prefix", &XUStringExtension::stringStartsWithText, u"", 0, 25, TRUE, XU_OK},
        {"whole text as prefix", &XUStringExtension::stringStartsWithText, u"Hello W\u00F6rld", -1, 25, TRUE, XU_OK},
        {"longer than the text", &XUStringExtension::stringStartsWithText, u"Hello W\u00F6rld!", -1, 25, FALSE, XU_OK},
        {"not a prefix", &XUStringExtension::stringStartsWithText, u"ello", -1, 25, FALSE, XU_OK},
        {"invalid UTF-8", &XUStringExtension::stringEqualText, "Hello\xFF", -1, 20, FALSE, (XUStatus)0x803fe808},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XUStatus st = XU_FAILED;
        EXPECT_EQ((ext->*c.slot)(s, c.input, c.len, c.enc, &st), c.want);
        // FALSE alone does not tell a difference in text from input that could not be decoded; the
        // status separates the two.
        EXPECT_EQ(st, c.status);
        (ext->*c.slot)(s, c.input, c.len, c.enc, nullptr); /* the status is optional */
    }
    EXPECT_TRUE(stringStartsWithT(s, u"Hell", 4));
    EXPECT_FALSE(stringStartsWithT(s, u"hell", 4));
    // An empty suffix matches. The last of these texts ends in the whole string but is two units
    // longer, so the answer must be FALSE and nothing before the string's start may be compared.
    EXPECT_TRUE(ext->stringEndsWithText(s, u"rld", 3));
    EXPECT_TRUE(ext->stringEndsWithText(s, u"", 0));
    EXPECT_FALSE(ext->stringEndsWithText(s, u"x Hello W\u00F6rld", -1));

    XUString *same = make(u"Hello W\u00F6rld");
    XUString *upper = make(u"HELLO W\u00D6RLD");
    XUString *prefix = make(u"Hello");
    EXPECT_TRUE(ext->stringEqual(s, same));
    EXPECT_FALSE(ext->stringEqual(s, upper));
    EXPECT_TRUE(ext->stringCaseEqual(s, upper));
    EXPECT_TRUE(ext->stringStartsWith(s, prefix));
    EXPECT_FALSE(ext->stringStartsWith(prefix, s));
    // A null other string counts as not equal, and this slot has no status to report it with.
    EXPECT_FALSE(ext->stringEqual(s, nullptr));
    XUString *o = make(u"o");
    // Positions count from 0, so the o of Hello is at 4. From 5 on there is only the accented
    // letter, which does not match a plain o.
    EXPECT_EQ(ext->stringIndex(s, o, 0), 4);
    EXPECT_EQ(ext->stringIndex(s, o, 5), -1);
    // The word occurs at 0 only. A search that starts at 1 must not find it.
    EXPECT_EQ(ext->stringIndex(s, prefix, 1), -1);
    for (XUString *x : {s, same, upper, prefix, o})
        ext->stringDestroy(x);
}

// The record lives with the caller and at first points at text that it does not own. The first
// edit that changes the text must move it to an owned block, since the constant may not be
// written.
TEST_F(StringTest, StaticRecordOverConstantText)
{
    static const XUChar kText[] = u"constant";
    XUString rec;
    // The fill pattern makes any checked field that stringInitStatic fails to set show up as
    // garbage instead of a lucky zero.
    std::memset(&rec, 0xAB, sizeof rec);
    ext->stringInitStatic(ext, &rec, pool, kText, 8);
    EXPECT_TRUE(rec.isStatic);
    EXPECT_FALSE(rec.needsFree);
    EXPECT_EQ(rec.stg, kText);
    EXPECT_TRUE(xuInstanceIsA(&rec, "XUString"));
    ASSERT_EQ(ext->stringConcatText(&rec, u"!", 1, 25), XU_OK);
    EXPECT_EQ(text(&rec), u"constant!");
    // The flag now marks the block as the record's own, and it is what tells stringDestroy to free
    // the text.
    EXPECT_TRUE(rec.needsFree);
    EXPECT_EQ(std::u16string(kText), u"constant") << "the constant text was written";
    EXPECT_EQ(ext->stringDestroy(&rec), XU_OK); /* frees the copy, not the record */
    // After the destroy the record is a valid empty string with a non-null text pointer, so it can
    // still be read or set up again.
    EXPECT_EQ(rec.len, 0);
    EXPECT_NE(rec.stg, nullptr);

    /* NULL, 0: an empty string that can grow. */
    ext->stringInitStatic(ext, &rec, pool, nullptr, 0);
    EXPECT_EQ(text(&rec), u"");
    // Trimming comes before any growth on purpose: it has to cope with an empty string that owns
    // no block yet.
    ASSERT_EQ(ext->stringTrim(&rec), XU_OK);
    ASSERT_EQ(ext->stringCopyText(&rec, "grown", -1, 20), XU_OK);
    EXPECT_EQ(text(&rec), u"grown");
    ext->stringDestroy(&rec);

    /* A record whose caller put its own pool block in, as the engine does. */
    ext->stringInitStatic(ext, &rec, pool, nullptr, 0);
    // The block is taken from the pool by hand and described by needsFree and allocSize, which
    // counts units and not bytes: 10 units here, 20 bytes.
    rec.stg = static_cast<XUChar *>(pool->memAlloc(pool, 10 * sizeof(XUChar), 0x80000000));
    ASSERT_NE(rec.stg, nullptr);
    rec.needsFree = TRUE;
    rec.allocSize = 10;
    // Nine units and the terminator fill the block of ten exactly. The next unit forces a larger
    // block, and the old one must go back to the pool.
    ASSERT_EQ(ext->stringConcatText(&rec, u"123456789", 9, 25), XU_OK);
    ASSERT_EQ(ext->stringConcatText(&rec, u"0", 1, 25), XU_OK) << "grows past the block";
    EXPECT_EQ(text(&rec), u"1234567890");
    ext->stringDestroy(&rec); /* the fixture's block count shows the block went back */
}

TEST_F(StringTest, BorrowedTextIsReplacedAndCutByShorterText)
{
    /* The record shows a long constant it does not own; the first edit makes
     * its own block, which must hold the old text while the edit moves it. */
    static const XUChar kLong[] = u"a long borrowed constant text";
    XUString rec;
    ext->stringInitStatic(ext, &rec, pool, kLong, 29);
    // The new text has 5 units and the borrowed one 29. A block sized for the new text alone would
    // be too small while the old text is still being moved.
    ASSERT_EQ(ext->stringCopyText(&rec, u"short", 5, 25), XU_OK);
    EXPECT_EQ(text(&rec), u"short");
    ext->stringDestroy(&rec);

    ext->stringInitStatic(ext, &rec, pool, kLong, 29);
    // Inserting nothing must leave the full text as it was, whether or not the edit gives the
    // record its own block.
    ASSERT_EQ(ext->stringInsertText(&rec, 2, u"", 0, 25), XU_OK);
    EXPECT_EQ(text(&rec), std::u16string(kLong));
    ext->stringDestroy(&rec);
    EXPECT_EQ(std::u16string(kLong), u"a long borrowed constant text");
}

// White space here goes beyond ASCII: the no-break space, the ideographic space and the em space
// are trimmed too. Spaces between words stay, and a string of spaces alone becomes empty.
TEST_F(StringTest, TrimRemovesWhiteSpaceAtBothEnds)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"  a b  ", u"a b"},     {u"\t\r\n x\u00A0", u"x"}, {u"\u3000full\u2003", u"full"},
        {u"none", u"none"},       {u"   ", u""},             {u"", u""},
    };
    for (const auto &[in, want] : cases) {
        XUString *s = make(in);
        EXPECT_EQ(ext->stringTrim(s), XU_OK);
        EXPECT_EQ(text(s), want) << narrow(in);
        ext->stringDestroy(s);
    }
}

// Counts the kernel's live blocks to see when memory really goes back, because the calls return
// XU_OK whether or not they free anything.
TEST_F(StringTest, ReleaseAtZeroFreesTheString)
{
    size_t before = xuKernelLiveBlocks(h);
    XUString *s = make(u"shared");
    size_t alive = xuKernelLiveBlocks(h);
    EXPECT_GT(alive, before);
    EXPECT_EQ(s->hdr.refCount, 1);
    EXPECT_TRUE(xuInstanceIsA(s, XU_TYPE_STRING));
    EXPECT_FALSE(xuInstanceIsA(s, XU_TYPE_ARRAY));

    // Two more holders bring the count from 1 to 3. The header's release and stringDestroy each
    // drop one reference, leaving 1, so the text must still be readable; only the next destroy
    // reaches 0 and frees it.
    xuInstanceRetain(s);
    __atomic_add_fetch(&s->hdr.refCount, 1, __ATOMIC_ACQ_REL); /* as holders do directly */
    EXPECT_EQ(s->hdr.release(s), XU_OK);
    EXPECT_EQ(ext->stringDestroy(s), XU_OK);
    EXPECT_EQ(xuKernelLiveBlocks(h), alive) << "freed while references were held";
    EXPECT_EQ(text(s), u"shared");
    EXPECT_EQ(ext->stringDestroy(s), XU_OK);
    EXPECT_EQ(xuKernelLiveBlocks(h), before);
    EXPECT_EQ(ext->stringDestroy(nullptr), XU_ARGERROR);
}

// Covers creation that returns a status and hands the string back through a pointer, from UTF-16
// text or from bytes in a named encoding.
TEST_F(StringTest, CreateObjectAndEncodedCreation)
{
    XUString *s = nullptr;
    ASSERT_EQ(ext->stringCreateObject(ext, &s, pool, u"name", 4), XU_OK);
    EXPECT_EQ(text(s), u"name");
    ext->stringDestroy(s);
    EXPECT_EQ(ext->stringCreateObject(ext, nullptr, pool, u"x", 1), XU_ARGERROR);

    struct Case {
        const char *name;
        const char *input;
        // The count is in bytes, even for two-byte encodings: 4 bytes give the two units of "ab".
        // The XUChar case has the low byte first, the UTF-16BE case the high byte first.
        size_t count;
        NLScei enc;
        XUStatus status;
        std::u16string want;
    } cases[] = {
        {"UTF-8", "gr\xC3\xBC\xC3\x9F", 6, 20, XU_OK, u"gr\u00FC\u00DF"},
        {"XUChar bytes", "a\0b\0", 4, 25, XU_OK, u"ab"},
        {"UTF-16BE", "\0a\0b", 4, 24, XU_OK, u"ab"},
        {"windows-1252", "\x93q\x94", 3, 62, XU_OK, u"\u201Cq\u201D"},
        {"ISO-8859-1", "\xA4", 1, 29, XU_OK, u"\u00A4"},
        {"empty", "", 0, 20, XU_OK, u""},
        {"invalid UTF-8", "ok\xFE", 3, 20, (XUStatus)0x803fe808, u""},
        {"UTF-8 cut short", "\xF0\x9F\x98", 3, 20, (XUStatus)0x803fe808, u""},
        {"unknown encoding", "abc", 3, 12345, (XUStatus)0x803fe813, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer starts as null, which asks for a new string; a failed decode must leave it
        // null and not hand out a half-made one.
        XUString *made = nullptr;
        EXPECT_EQ(ext->stringCreateEncoded(ext, &made, pool, c.input, c.count, c.enc), c.status);
        if (c.status == XU_OK) {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(text(made), c.want);
            ext->stringDestroy(made);
        } else {
            EXPECT_EQ(made, nullptr);
        }
    }

    /* Into a caller's record, as a script String's embedded one. */
    XUString rec;
    // The record is set up without a pool, so the pool passed to the creating call below has to
    // supply the block.
    ext->stringInitStatic(ext, &rec, nullptr, nullptr, 0);
    // A target that is not null names a record to fill. The call must write into it and leave the
    // pointer alone instead of making a new string.
    XUString *target = &rec;
    ASSERT_EQ(ext->stringCreateFromBytes(ext, &target, pool, "\xE2\x82\xAC", 3, 20), XU_OK);
    EXPECT_EQ(target, &rec);
    EXPECT_EQ(text(&rec), u"\u20AC");
    // The bytes have to be decoded before the record is touched, so that a failure keeps the euro
    // sign from the call before.
    EXPECT_EQ(ext->stringCreateEncoded(ext, &target, pool, "\xFF", 1, 20), (XUStatus)0x803fe808);
    EXPECT_EQ(text(&rec), u"\u20AC") << "a failed decode changed the record";
    ext->stringDestroy(&rec);
}

// With the kernel's language service switched off, UTF-8 and UTF-16 text must still work, while
// windows-1252 is refused with the same status as an unknown encoding.
TEST_F(StringTest, ServicelessKernelKeepsNativeEncodings)
{
    XUKernelConfig cfg{};
    cfg.noNls = TRUE;
    // The restart comes before the string is made, so that the string belongs to the new kernel
    // and its extension.
    restartWith(cfg);
    XUString *s = make(u"x");
    EXPECT_EQ(ext->stringConcatText(s, "\xC3\xA9", 2, 20), XU_OK);
    EXPECT_EQ(ext->stringConcatText(s, "\xE9", 1, 62), (XUStatus)0x803fe813);
    // Only the UTF-8 text was added; the refused windows-1252 byte left no trace.
    EXPECT_EQ(text(s), u"x\u00E9");
    XUNarrowString *n = nullptr;
    EXPECT_EQ(ext->stringToNarrow(s, &n, pool), XU_OK) << "the session encoding is UTF-8";
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(bytes(n), "x\xC3\xA9");
    ext->u8StringDestroy(n);
    ext->stringDestroy(s);
}

} // namespace
} // namespace xustest
