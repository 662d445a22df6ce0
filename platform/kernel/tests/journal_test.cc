/* Journals: collecting, showing through output objects, parents, the default journal. */
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;
using xutest::narrow;

// Passes its variable arguments on as a va_list. The status is held in st because va_end has to
// run before the return. The 0 goes where a length could stand: the tests pass terminated literals
// and expect the whole text.
XUStatus print(XUJnlh j, int severity, const char16_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    XUStatus st = j->jnlPrint(j, severity, fmt, 0, ap);
    va_end(ap);
    return st;
}

// The arguments after id must match what that message's text takes: XU_EXTLOADMSG needs one UTF-16
// string, while XU_TIMEOUT and XU_NOMEM are posted with none. A wrong type here is undefined
// behaviour, not a refused call.
XUStatus message(XUJnlh j, int severity, XUStatus id, ...)
{
    va_list ap;
    va_start(ap, id);
    XUStatus st = j->jnlMessage(j, severity, id, ap);
    va_end(ap);
    return st;
}

// The message's own arguments come after written, the last named parameter. size counts UTF-16
// units, not bytes.
XUStatus messageText(XUJnlh j, XUStatus id, XUChar *buf, size_t size, size_t *written, ...)
{
    va_list ap;
    va_start(ap, written);
    XUStatus st = j->jnlMessageText(j, id, buf, size, written, ap);
    va_end(ap);
    return st;
}

std::string captured(XUJnlh j, size_t i)
{
    const XUCapturedMessage *m = xuKernelCaptured(j, i);
    return m != nullptr ? narrow(m->text, m->units) : std::string("<none>");
}

/* An output object of the kernel's form that remembers what it was given. */
struct Recorder {
    // Must stay the first member: the write callback gets a pointer to out and casts it back to
    // the Recorder around it.
    XUOutput out{};
    std::vector<std::pair<std::u16string, int>> writes;
    // Returned by outWrite after the text has been stored, so a refused write is still found in
    // writes.
    XUStatus answer = XU_OK;

    Recorder()
    {
        out.generic.oven = XU_GENERIC_TAG;
        // A lambda without captures can become a plain function pointer, which is why self comes
        // from the cast and not from this. The text is copied by its unit count, so no terminator
        // is needed.
        out.outWrite = [](XUOutput *o, const XUChar *text, XUStrSize units, int type) {
            auto *self = reinterpret_cast<Recorder *>(o);
            self->writes.emplace_back(std::u16string(text, static_cast<size_t>(units)), type);
            return self->answer;
        };
    }
    std::string text(size_t i) const { return narrow(writes.at(i).first); }
};

class JournalTest : public KernelTest {
protected:
    // The journal goes on writing to out after this returns, so the output object has to outlive
    // the journal. Tests with a local Recorder therefore destroy the journal before they end.
    XUJnlh make(XUOutput *out, uint32_t flags, XUJnlh parent)
    {
        XUJnlCreateParms p{};
        p.output = out;
        p.flags = flags;
        return h->xuJnlCreate(h, &p, parent, "test journal");
    }
};

TEST_F(JournalTest, CaptureKeepsIdsSeveritiesAndRenderedArguments)
{
    XUJnlh cap = xuKernelCaptureJournal(h);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(message(cap, XU_SEV_ERROR, XU_EXTLOADMSG, u"xuitcp"), XU_OK);
    EXPECT_EQ(print(cap, XU_SEV_OUTPUT, u"%d files in %hs", 3, "/tmp"), XU_OK);
    // An id without a known text is still accepted. It is shown as "message 0x" and eight
    // upper-case hex digits.
    EXPECT_EQ(message(cap, XU_SEV_NOTE, static_cast<XUStatus>(0x8a0000ff)), XU_OK);

    ASSERT_EQ(xuKernelCapturedCount(cap), 3u);
    const XUCapturedMessage *m0 = xuKernelCaptured(cap, 0);
    EXPECT_EQ(m0->id, XU_EXTLOADMSG);
    EXPECT_EQ(m0->severity, XU_SEV_ERROR);
    EXPECT_EQ(captured(cap, 0), "The extension xuitcp could not be loaded.");
    EXPECT_EQ(m0->text[m0->units], 0); /* terminated for readers */
    // Text printed from a format belongs to no message, so its id is 0.
    EXPECT_EQ(xuKernelCaptured(cap, 1)->id, 0);
    EXPECT_EQ(captured(cap, 1), "3 files in /tmp");
    EXPECT_EQ(captured(cap, 2), "message 0x8A0000FF");
    EXPECT_EQ(xuKernelCaptured(cap, 3), nullptr);

    EXPECT_EQ(cap->jnlClear(cap), XU_OK);
    EXPECT_EQ(xuKernelCapturedCount(cap), 0u);
    EXPECT_EQ(xuObjectDestroy(cap), XU_OK);
}

TEST_F(JournalTest, RefusesBadSeveritiesAndFormats)
{
    XUJnlh cap = xuKernelCaptureJournal(h);
    EXPECT_EQ(print(cap, 5, u"x"), XU_ARGERROR);
    EXPECT_EQ(print(cap, -1, u"x"), XU_ARGERROR);
    EXPECT_EQ(message(cap, 7, XU_NOMEM), XU_ARGERROR);
    // This list is never started, so the call counts on the null format being refused before an
    // argument is read.
    va_list none{};
    EXPECT_EQ(cap->jnlPrint(cap, 1, nullptr, 0, none), XU_ARGERROR);
    // The four refused calls left nothing behind: arguments are checked before anything is stored.
    EXPECT_EQ(xuKernelCapturedCount(cap), 0u);
    EXPECT_EQ(print(cap, 0, u"plain"), XU_OK); /* 0 is plain output too */
}

TEST_F(JournalTest, MessageTextAnswersLengthAndNeverTerminates)
{
    XUJnlh j = h->defaultJnl;
    size_t written = 0;
    // A null buffer of size 0 asks for the length. The fixed text has 14 units before the insert
    // and 21 after it, so "abc" gives 14 + 3 + 21 = 38.
    EXPECT_EQ(messageText(j, XU_EXTLOADMSG, nullptr, 0, &written, u"abc"), XU_BUFTOOSMALL);
    EXPECT_EQ(written, 38u);

    std::u16string buf(40, u'#');
    // One unit short of 38: the text is refused whole, not cut, and written still tells the size
    // needed.
    EXPECT_EQ(messageText(j, XU_EXTLOADMSG, buf.data(), 37, &written, u"abc"), XU_BUFTOOSMALL);
    EXPECT_EQ(written, 38u);
    EXPECT_EQ(buf, std::u16string(40, u'#')); /* untouched */

    EXPECT_EQ(messageText(j, XU_EXTLOADMSG, buf.data(), 40, &written, u"abc"), XU_OK);
    EXPECT_EQ(written, 38u);
    // Of the 40 units 38 are overwritten. The first "#" after the text would be 0 if a terminator
    // had been added.
    EXPECT_EQ(narrow(buf), "The extension abc could not be loaded.##");
}

TEST_F(JournalTest, FormatWritesIntoTheCallersBuffer)
{
    XUJnlh j = h->defaultJnl;
    auto fmt = [&](XUChar *buf, size_t size, size_t *written, const char16_t *f, ...) {
        va_list ap;
        va_start(ap, f);
        XUStatus st = j->jnlFormat(j, f, 0, buf, size, written, ap);
        va_end(ap);
        return st;
    };
    XUChar buf[16];
    size_t written = 0;
    EXPECT_EQ(fmt(buf, 16, &written, u"%s=%d", u"x", 5), XU_OK);
    EXPECT_EQ(narrow(buf, written), "x=5");
    // Unlike jnlMessageText, jnlFormat ends its text with a 0. "x=5" fills units 0 to 2, the 0
    // goes to index 3, and written stays 3.
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(fmt(nullptr, 0, &written, u"%5d", 1), XU_BUFTOOSMALL);
    // %5d pads 1 to five units, and the terminator is not part of the count.
    EXPECT_EQ(written, 5u);
}

TEST_F(JournalTest, WritesLabelledTextToItsOutputObject)
{
    Recorder rec;
    XUJnlh j = make(&rec.out, 0, nullptr);
    ASSERT_NE(j, nullptr);
    const struct {
        int severity;
        const char *shown;
    } cases[] = {
        {0, "disk full"},
        {XU_SEV_OUTPUT, "disk full"},
        {XU_SEV_NOTE, "NOTE: disk full"},
        {XU_SEV_WARNING, "WARNING: disk full"},
        {XU_SEV_ERROR, "ERROR: disk full"},
    };
    for (const auto &c : cases) {
        rec.writes.clear();
        EXPECT_EQ(print(j, c.severity, u"disk %hs", "full"), XU_OK);
        // Label and text must arrive in one outWrite call; two calls would make this count 2.
        ASSERT_EQ(rec.writes.size(), 1u);
        EXPECT_EQ(rec.text(0), c.shown);
        // The type given to the output is the severity as posted, so 0 stays 0 although it looks
        // the same as XU_SEV_OUTPUT.
        EXPECT_EQ(rec.writes[0].second, c.severity);
    }
    /* The output's refusal is the post's status. */
    rec.answer = XU_WRITEFAILED;
    EXPECT_EQ(message(j, XU_SEV_ERROR, XU_NOMEM), XU_WRITEFAILED);
    EXPECT_EQ(rec.writes.back().first, u"ERROR: Out of memory");
    xuObjectDestroy(j);
}

TEST_F(JournalTest, AttachedOutputTakesOverUntilDetached)
{
    Recorder first, second;
    XUJnlh cap = xuKernelCaptureJournal(h);
    XUJnlh j = make(&first.out, 0, cap);
    // The attached output replaces the one given at creation while it is attached: "one" reaches
    // second and not first.
    EXPECT_EQ(j->jnlAttachOutput(j, &second.out, XU_JNL_OUTPUT_OPTION), XU_OK);
    print(j, 1, u"one");
    EXPECT_EQ(j->jnlDetachOutput(j, &second.out), XU_OK);
    print(j, 1, u"two");
    EXPECT_EQ(j->jnlDetachOutput(j, &second.out), XU_NOTFOUND);
    // The output given at creation can be detached in the same way, which leaves the journal with
    // none.
    EXPECT_EQ(j->jnlDetachOutput(j, &first.out), XU_OK);
    /* With no output left, messages go on to the parent. */
    print(j, 3, u"three");

    ASSERT_EQ(second.writes.size(), 1u);
    EXPECT_EQ(second.text(0), "one");
    ASSERT_EQ(first.writes.size(), 1u);
    EXPECT_EQ(first.text(0), "two");
    ASSERT_EQ(xuKernelCapturedCount(cap), 1u);
    // The parent keeps the bare text and the severity. The "WARNING: " label is put on when a
    // journal writes to an output.
    EXPECT_EQ(captured(cap, 0), "three");
    EXPECT_EQ(xuKernelCaptured(cap, 0)->severity, XU_SEV_WARNING);
    EXPECT_EQ(j->jnlAttachOutput(j, nullptr, XU_JNL_OUTPUT_OPTION), XU_ARGERROR);
    xuObjectDestroy(j);
}

TEST_F(JournalTest, HiddenJournalCollectsAndShowsNothing)
{
    Recorder rec;
    XUJnlh cap = xuKernelCaptureJournal(h);
    XUJnlh hidden = make(&rec.out, XU_JNL_HIDE, cap);
    print(hidden, XU_SEV_ERROR, u"secret %d", 1);
    message(hidden, XU_SEV_NOTE, XU_TIMEOUT);
    // XU_JNL_HIDE holds messages in the journal itself: neither its output nor its parent sees
    // them, though both are set.
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_EQ(xuKernelCapturedCount(cap), 0u);
    ASSERT_EQ(xuKernelCapturedCount(hidden), 2u);
    EXPECT_EQ(captured(hidden, 0), "secret 1");
    EXPECT_EQ(captured(hidden, 1), "Timed out");
    EXPECT_EQ(hidden->jnlClear(hidden), XU_OK);
    EXPECT_EQ(xuKernelCapturedCount(hidden), 0u);
    xuObjectDestroy(hidden);
}

TEST_F(JournalTest, QuietDefaultJournalCollectsWhatReachesIt)
{
    XUJnlh d = h->defaultJnl;
    XUJnlh orphan = make(nullptr, 0, nullptr); /* no parent: the default journal's */
    print(d, XU_SEV_WARNING, u"direct");
    message(orphan, XU_SEV_ERROR, XU_NOTFOUND);
    ASSERT_EQ(xuKernelCapturedCount(d), 2u);
    EXPECT_EQ(captured(d, 0), "direct");
    EXPECT_EQ(captured(d, 1), "Not found");
    EXPECT_EQ(xuKernelCaptured(d, 1)->id, XU_NOTFOUND);
    xuObjectDestroy(orphan);
    EXPECT_EQ(xuObjectDestroy(d), XU_OK); /* the kernel's own: stays */
    print(d, 1, u"still here");
    // The two earlier messages survived the destroy call, so the new one makes three.
    EXPECT_EQ(xuKernelCapturedCount(d), 3u);
}

TEST_F(JournalTest, DestroyedParentHandsItsChildrenOn)
{
    XUJnlh cap = xuKernelCaptureJournal(h);
    XUJnlh mid = make(nullptr, 0, cap);
    XUJnlh leaf = make(nullptr, 0, mid);
    // leaf still names mid as its parent at this point. Destroying mid has to move leaf on to cap,
    // or the next print would follow a dangling pointer.
    EXPECT_EQ(xuObjectDestroy(mid), XU_OK);
    print(leaf, 1, u"after");
    ASSERT_EQ(xuKernelCapturedCount(cap), 1u);
    EXPECT_EQ(captured(cap, 0), "after");
    xuObjectDestroy(leaf);
}

TEST_F(JournalTest, CollectsFromManyThreads)
{
    XUJnlh cap = xuKernelCaptureJournal(h);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([cap, t] {
            // 4 threads with 250 messages each make the 1000 counted below. t is captured by value
            // because the loop goes on changing it.
            for (int i = 0; i < 250; ++i)
                print(cap, 1, u"%d:%d", t, i);
        });
    for (auto &t : threads)
        t.join();
    ASSERT_EQ(xuKernelCapturedCount(cap), 1000u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_NE(captured(cap, i).find(':'), std::string::npos);
}

TEST_F(JournalTest, LoudDefaultJournalWritesLabelledLinesToStandardError)
{
    // The fixture's kernel is quiet, so it is replaced by one that is not. h has to point at the
    // new kernel before anything else uses it.
    xuKernelDestroy(h);
    XUKernelConfig cfg{};
    cfg.quiet = FALSE;
    h = xuKernelCreate(&cfg);
    ASSERT_NE(h, nullptr);
    testing::internal::CaptureStderr();
    print(h->defaultJnl, XU_SEV_ERROR, u"boom %d", 7);
    print(h->defaultJnl, XU_SEV_OUTPUT, u"plain\n");
    message(h->defaultJnl, XU_SEV_NOTE, XU_TIMEOUT);
    std::string err = testing::internal::GetCapturedStderr();
    // "boom 7" and "Timed out" get a line end added, while "plain\n" already has one and gets no
    // second.
    EXPECT_EQ(err, "ERROR: boom 7\nplain\nNOTE: Timed out\n");
    EXPECT_EQ(xuKernelCapturedCount(h->defaultJnl), 0u); /* only a quiet kernel keeps them */
}

} // namespace
