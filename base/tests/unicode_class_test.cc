/* Character class tests: built-in tables, the language-service path (through a
 * recording stand-in service and through the kernel's own), and the one-time
 * load of the Unicode database extension. */
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gvunicode.h"
#include "base_kernel_fixture.h"
#include "xutest.h"

namespace {

// One bit for each predicate, so that the expected answers for a unit fit in a single value and
// can be combined with a bitwise or.
enum : unsigned {
    D = 1u << 0,   /* digit */
    Lw = 1u << 1,  /* lower */
    Up = 1u << 2,  /* upper */
    Al = 1u << 3,  /* alpha */
    Sp = 1u << 4,  /* space */
    An = 1u << 5,  /* alnum */
    Pr = 1u << 6,  /* print */
    Xd = 1u << 7,  /* xdigit */
    Pu = 1u << 8,  /* punct */
    Gr = 1u << 9,  /* graph */
    Ct = 1u << 10, /* cntrl */
};

struct Predicate {
    const char *name;
    XUBoolean (*test)(XUChar);
    unsigned flag;
    uint32_t mask; /* passed to the service; 0 for the white-space list */
};

// Digit and xdigit pass the same mask, 0x40, because the hexadecimal letters are answered before
// the service is asked. The alnum mask is the alpha mask 0x60007 with that 0x40 added.
const Predicate kPredicates[] = {
    {"digit", gvIsDigitT, D, 0x40},       {"lower", gvIsLowerT, Lw, 0x2},
    {"upper", gvIsUpperT, Up, 0x1},       {"alpha", gvIsAlphaT, Al, 0x60007},
    {"space", gvIsSpaceT, Sp, 0},         {"alnum", gvIsAlnumT, An, 0x60047},
    {"print", gvIsPrintT, Pr, 0x3ffe0fff}, {"xdigit", gvIsXDigitT, Xd, 0x40},
    {"punct", gvIsPunctT, Pu, 0x3f80000}, {"graph", gvIsGraphT, Gr, 0xfffe81ff},
    {"cntrl", gvIsCntrlT, Ct, 0x3c00},
};

// These sets name the usual combinations. A plain letter has neither case bit, every digit counts
// as hexadecimal too, and a symbol is printable and graphic but not punctuation.
constexpr unsigned kLetterUp = Up | Al | An | Pr | Gr;
constexpr unsigned kLetterLow = Lw | Al | An | Pr | Gr;
constexpr unsigned kLetter = Al | An | Pr | Gr;
constexpr unsigned kDigit = D | An | Pr | Xd | Gr;
constexpr unsigned kPunct = Pr | Pu | Gr;
constexpr unsigned kSymbol = Pr | Gr;

// A row lists all classes of its unit, so a missing bit is an expectation as well: classes 0 means
// that every predicate must say no. The stable flag matters only for the comparison with the
// kernel's own service.
struct ClassCase {
    XUChar unit;
    unsigned classes;
    bool stable; /* same answer in later Unicode versions */
};

/* Expected classes from the Unicode 9.0.0 data. */
const ClassCase kCases[] = {
    /* ASCII */
    {0x0000, Ct, true}, {0x0009, Sp | Ct, true}, {0x000A, Sp | Ct, true}, {0x000D, Sp | Ct, true},
    {0x001F, Ct, true}, {0x0020, Sp | Pr, true}, {0x0021, kPunct, true}, {0x0024, kSymbol, true},
    {0x002B, kSymbol, true}, {0x002D, kPunct, true}, {0x0030, kDigit, true}, {0x0039, kDigit, true},
    {0x0041, kLetterUp | Xd, true}, {0x0046, kLetterUp | Xd, true}, {0x0047, kLetterUp, true},
    {0x005E, kSymbol, true}, {0x005F, kPunct, true}, {0x0061, kLetterLow | Xd, true},
    {0x0066, kLetterLow | Xd, true}, {0x0067, kLetterLow, true}, {0x007E, kSymbol, true},
    {0x007F, Ct, true},
    /* Latin-1 and Latin extensions */
    {0x0085, Sp | Ct, true}, {0x00A0, Sp | Pr, true}, {0x00AA, kLetter, true}, {0x00AD, Ct, true},
    {0x00B2, kSymbol, true}, {0x00B5, kLetterLow, true}, {0x00BF, kPunct, true},
    {0x00C9, kLetterUp, true}, {0x00D7, kSymbol, true}, {0x00DF, kLetterLow, true},
    {0x01C5, kLetter, true}, {0x02C6, kLetter, true}, {0x0300, kSymbol, true},
    /* Greek, Arabic, Georgian */
    {0x0391, kLetterUp, true}, {0x03B1, kLetterLow, true}, {0x03C2, kLetterLow, true},
    {0x037E, kPunct, true}, {0x0378, 0, true}, {0x0660, kDigit, true},
    {0x10D0, kLetter, false}, /* Lo in 9.0.0, a lower-case letter later */
    /* spaces, formats and separators */
    {0x1680, Sp | Pr, true}, {0x166D, kPunct, false}, {0x1CF2, kSymbol, false},
    {0x180E, Ct, true}, {0x200B, Ct, true}, {0x200E, Ct, true}, {0x2028, Sp | Pr | Ct, true},
    {0x2029, Sp | Pr | Ct, true}, {0x202F, Sp | Pr, true}, {0x205F, Sp | Pr, true},
    {0x20AC, kSymbol, true},
    /* CJK and Hangul */
    {0x3000, Sp | Pr, true}, {0x3001, kPunct, true}, {0x4E00, kLetter, true},
    {0x9FD5, kLetter, true}, {0x9FD6, 0, false}, /* assigned after 9.0.0 */
    {0xAC00, kLetter, true},
    /* surrogates, private use, non-characters */
    {0xD800, 0, true}, {0xDBFF, 0, true}, {0xDC00, 0, true}, {0xDFFF, 0, true},
    {0xE000, Gr, true}, {0xF8FF, Gr, true}, {0xFDD0, 0, true}, {0xFFFF, 0, true},
    /* specials and full-width forms */
    {0xFEFF, Ct, true}, {0xFF10, kDigit, true}, {0xFF21, kLetterUp | Xd, true},
    {0xFF26, kLetterUp | Xd, true}, {0xFF27, kLetterUp, true}, {0xFF41, kLetterLow | Xd, true},
    {0xFF46, kLetterLow | Xd, true}, {0xFF47, kLetterLow, true}, {0xFFFD, kSymbol, true},
};

std::string hex(unsigned u)
{
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", u);
    return buf;
}

void expectClasses(const ClassCase &c)
{
    for (const Predicate &p : kPredicates) {
        // Both sides are reduced to bool first, because a predicate may return any nonzero value
        // for yes while the flag test gives the bit itself.
        EXPECT_EQ(p.test(c.unit) != 0, (c.classes & p.flag) != 0) << hex(c.unit) << " " << p.name;
    }
}

/* A kernel without a language service. */
class UnicodeClassTest : public xutest::KernelTest {
protected:
    // Needs h from the base set-up. Saving the service and then clearing it leaves the predicates
    // with nothing but the tables.
    void SetUp() override
    {
        KernelTest::SetUp();
        saved = h->nls;
        h->nls = nullptr;
        xuKernel = h;
    }
    // The service is put back before the base class takes the kernel down, so that the kernel ends
    // with the pointer it started with.
    void TearDown() override
    {
        h->nls = saved;
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    XUNls *saved = nullptr;
};

TEST_F(UnicodeClassTest, TablesAnswerEveryClass)
{
    for (const ClassCase &c : kCases)
        expectClasses(c);
}

TEST_F(UnicodeClassTest, NoKernelHandleUsesTables)
{
    // Goes one step further than the fixture, which only removes the service: here there is no
    // kernel to look in at all. The tear-down clears the global again, so nothing has to be
    // restored.
    xuKernel = nullptr;
    EXPECT_TRUE(gvIsAlphaT(0x4E00));
    EXPECT_TRUE(gvIsDigitT(0x0660));
    EXPECT_FALSE(gvIsPrintT(0xD800));
}

/* A recording language service: answers every class test with `answer`,
 * loads the database extension through its own kernel table. */
struct FakeService {
    XUNls nls{};
    // A second kernel table, separate from the fixture's h. It lets the loader check that the load
    // goes through the handle stored in the service header and not through the global kernel.
    XUHndl kernel{};
    // Atomic because the concurrent test may enter the loader from several threads.
    std::atomic<int> loads{0};
    XUExtensionh loadResult = nullptr;
    std::chrono::milliseconds loadDelay{0};
    bool classTestWhileLoading = false;
    std::u16string loadName;
    // Starts as a non-null marker that is never dereferenced, so a later null proves that the
    // loader was really handed a null journal.
    XUJnlh loadJournal = reinterpret_cast<XUJnlh>(1);
    XUBoolean answer = TRUE;
    // Guards calls, which several threads append to in the concurrent test.
    std::mutex callLock;
    std::vector<std::pair<XUChar, uint32_t>> calls;
};

// The service entries are plain function pointers and carry no state, so they find their fixture
// through this global. It is set during set-up and cleared in tear-down.
FakeService *fake = nullptr;

XUBoolean fakeCharClass(XUNls *nls, XUChar unit, uint32_t mask)
{
    EXPECT_EQ(nls, &fake->nls);
    std::lock_guard<std::mutex> guard(fake->callLock);
    // The unit and mask are recorded before the canned answer is returned, so tests can check both
    // what was asked and how often.
    fake->calls.emplace_back(unit, mask);
    return fake->answer;
}

XUExtensionh fakeLoad(XUHndlp h, const XUChar *name, size_t units, XUJnlh jnl)
{
    EXPECT_EQ(h, &fake->kernel);
    // Counted before the nested class test below, so a second load started from inside the first
    // would show up in the total.
    fake->loads++;
    fake->loadName.assign(name, units);
    fake->loadJournal = jnl;
    if (fake->classTestWhileLoading) {
        // Calls back into the predicates from within the load, on the same thread. A lock that is
        // held during the load and cannot be taken twice would hang here.
        EXPECT_TRUE(gvIsAlphaT(0x00E9)); /* must neither deadlock nor load again */
    }
    // Stretches the load so that other threads arrive while it is still under way.
    std::this_thread::sleep_for(fake->loadDelay);
    return fake->loadResult;
}

class UnicodeClassServiceTest : public UnicodeClassTest {
protected:
    // The base set-up must come first: it saves the kernel's real service, which the next lines
    // would otherwise overwrite. The fake header then points to the fake kernel, where the loader
    // is installed.
    void SetUp() override
    {
        UnicodeClassTest::SetUp();
        fake = &service;
        service.kernel.xuExtensionLoad = fakeLoad;
        service.nls.header.hndl = &service.kernel;
        service.nls.nlsCharClass = fakeCharClass;
        h->nls = &service.nls;
    }
    void TearDown() override
    {
        // Cleared before the base tear-down, which takes the fake service out of the kernel again.
        fake = nullptr;
        UnicodeClassTest::TearDown();
    }
    size_t callCount()
    {
        std::lock_guard<std::mutex> guard(service.callLock);
        return service.calls.size();
    }
    FakeService service;
};

/* ASCII answers come from the ASCII rows, which must agree with the range
 * tables, without a call or a load whatever the service would say. */
TEST_F(UnicodeClassServiceTest, AsciiAnsweredFromRows)
{
    // Each ASCII unit is asked twice for every predicate, once with no service, which gives the
    // answer of the tables, and once with the fake. Both canned answers are tried, so a result
    // that came from the service would disagree for one of them.
    for (XUBoolean answer : {TRUE, FALSE}) {
        service.answer = answer;
        for (unsigned u = 0; u < 128; ++u) {
            for (const Predicate &p : kPredicates) {
                h->nls = nullptr;
                bool tables = p.test(static_cast<XUChar>(u)) != 0;
                h->nls = &service.nls;
                EXPECT_EQ(p.test(static_cast<XUChar>(u)) != 0, tables) << hex(u) << " " << p.name;
            }
        }
    }
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(service.loads.load(), 0);
    EXPECT_EQ(service.nls.nlsUnicodeDb, nullptr);
}

TEST_F(UnicodeClassServiceTest, OtherUnitsAskTheServiceWithTheClassMask)
{
    for (const Predicate &p : kPredicates) {
        // The space predicate has no mask because it never asks the service, so there would be no
        // call to check.
        if (p.mask == 0)
            continue;
        for (XUBoolean answer : {TRUE, FALSE}) {
            service.answer = answer;
            service.calls.clear();
            /* U+3000 is a space, U+D800 a surrogate: the service decides alone. */
            EXPECT_EQ(p.test(0x3000), answer) << p.name;
            EXPECT_EQ(p.test(0xD800), answer) << p.name;
            // This must stop the test on a mismatch, since the next lines index the first two
            // calls.
            ASSERT_EQ(callCount(), 2u) << p.name;
            EXPECT_EQ(service.calls[0], std::make_pair(XUChar(0x3000), p.mask)) << p.name;
            EXPECT_EQ(service.calls[1], std::make_pair(XUChar(0xD800), p.mask)) << p.name;
        }
    }
}

TEST_F(UnicodeClassServiceTest, HexLettersAndSpacesNeverAsk)
{
    // With the service saying no, a yes can only come from the predicate's own handling of the
    // hexadecimal letters.
    service.answer = FALSE;
    for (XUChar u : {0x0046, 0x0066, 0xFF21, 0xFF26, 0xFF41, 0xFF46})
        EXPECT_TRUE(gvIsXDigitT(u)) << hex(u);
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(service.loads.load(), 0);
    // U+FF27 is the full-width G, one past the last hexadecimal letter, so it goes to the service,
    // and that first question also triggers the load.
    EXPECT_FALSE(gvIsXDigitT(0xFF27));
    EXPECT_EQ(service.loads.load(), 1);
    ASSERT_EQ(callCount(), 1u);
    EXPECT_EQ(service.calls[0], std::make_pair(XUChar(0xFF27), 0x40u));

    service.answer = TRUE;
    // The load above returned null, so any further question would load again. The count staying at
    // 1 after all the rows therefore shows that the space test neither asks nor loads.
    service.calls.clear();
    for (const ClassCase &c : kCases)
        EXPECT_EQ(gvIsSpaceT(c.unit) != 0, (c.classes & Sp) != 0) << hex(c.unit);
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(service.loads.load(), 1);
}

TEST_F(UnicodeClassServiceTest, DatabaseLoadedOnceAndKept)
{
    int db = 0;
    // The address of a local integer serves as the handle. It is only compared, never used as a
    // real extension.
    service.loadResult = &db;
    // An ASCII unit is answered from the rows, so it does not trigger the load even though a
    // database is now available.
    EXPECT_TRUE(gvIsDigitT(0x0031));
    EXPECT_EQ(service.loads.load(), 0);

    EXPECT_TRUE(gvIsAlphaT(0x00E9));
    EXPECT_EQ(service.loads.load(), 1);
    EXPECT_EQ(service.loadName, u"xunlsudb");
    EXPECT_EQ(service.loadJournal, nullptr);
    // The handle is kept in the service itself, which is how later tests know that the load is
    // done.
    EXPECT_EQ(service.nls.nlsUnicodeDb, &db);

    EXPECT_TRUE(gvIsPunctT(0x3001));
    EXPECT_TRUE(gvIsCntrlT(0x200E));
    EXPECT_EQ(service.loads.load(), 1);
    // The three units beyond ASCII were each passed to the service; the ASCII digit was not.
    EXPECT_EQ(callCount(), 3u);
}

TEST_F(UnicodeClassServiceTest, MissingDatabaseRetriedAtEachTest)
{
    service.loadResult = nullptr;
    service.answer = TRUE;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(gvIsAlphaT(0x4E00));
        // A failed load leaves the handle null, and null also means not loaded yet, so each test
        // tries again and the count follows i.
        EXPECT_EQ(service.loads.load(), i);
        EXPECT_EQ(service.nls.nlsUnicodeDb, nullptr);
    }
    EXPECT_EQ(callCount(), 3u); /* the class test is made even without the database */
}

TEST_F(UnicodeClassServiceTest, ConcurrentFirstTestsLoadOnce)
{
    int db = 0;
    service.loadResult = &db;
    service.loadDelay = std::chrono::milliseconds(20);
    // Combines the nested test with the race: the loading thread asks again while the others may
    // be waiting for it.
    service.classTestWhileLoading = true;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { EXPECT_TRUE(gvIsAlnumT(0x4E00)); });
    // All threads must be finished before the results are read, and the handle's integer lives on
    // this stack.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(service.loads.load(), 1);
    EXPECT_EQ(service.nls.nlsUnicodeDb, &db);
}

/* The kernel's own language service, when it has one. */
using UnicodeClassKernelServiceTest = BaseServiceTest;

TEST_F(UnicodeClassKernelServiceTest, AgreesWithTheTables)
{
    for (const ClassCase &c : kCases) {
        // The kernel's service may follow a later Unicode version than the 9.0.0 data of the rows.
        // Units whose classes have changed since, such as U+10D0, are therefore left out.
        if (c.stable)
            expectClasses(c);
    }
}

} // namespace
