/* The exception classes: descriptions from bytes, statuses of the derived
 * classes, the signal kind through copies, and descriptions that outlive
 * the pool their text came from. */
#include "xucpp_fixture.h"

#include <memory>

namespace {

using namespace xucpptest;

// Runs one table through both XUExcept and sigexcept, since the derived class must pass text and
// length on unchanged.
TEST(XUExceptTest, DescriptionFromBytes)
{
    // The expected value for this text is built with an explicit length, because a std::string
    // made from the bare pointer would stop after "a".
    static const char withNul[] = "a\0bc";
    const struct {
        const char *text;
        size_t length;
        std::string expected;
    } cases[] = {
        {"abc", 0, "abc"},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {nullptr, 0, ""},
        {nullptr, 5, ""},
        {"\0abc", 0, ""},
        {"\0abc", 3, ""},
        {withNul, 4, std::string(withNul, 4)}, /* a length past the NUL takes the NUL */
        {"ab\xE2\x82", 0, "ab"},               /* measured: no incomplete last character */
        {"ab\xE2\x82", 4, "ab\xE2\x82"},       /* counted: not validated */
        {"\xC3\xA9t\xC3\xA9", 0, "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto &c : cases) {
        // NULL is handled apart because a std::string cannot be built from NULL with length 5,
        // which is one of the cases.
        SCOPED_TRACE(c.text == nullptr ? "NULL" : xutest::hex(std::string(c.text, c.length)));
        // In the cut-off texts \xE2 opens a three-byte character of which only two bytes are
        // present: measuring gives 2 bytes, counting gives all 4.
        xu::XUExcept e(5, U8(c.text), c.length);
        EXPECT_EQ(e.status(), 5);
        EXPECT_EQ(str(e.description()), c.expected);
        xu::sigexcept s(5, XUTException{}, U8(c.text), c.length);
        EXPECT_EQ(str(s.description()), c.expected);
    }
}

TEST(XUExceptTest, DerivedClassesFixTheirStatus)
{
    xu::heap_string text(U8("why"));
    // The cast is needed because status() is an int, while the literal does not fit in one as a
    // positive value.
    EXPECT_EQ(xu::ExitExcept().status(), static_cast<int>(0x927fc065u));
    EXPECT_EQ(xu::ExitExcept(text).status(), static_cast<int>(0x927fc065u));
    EXPECT_EQ(xu::ExitExcept(U8("why"), 0).status(), static_cast<int>(0x927fc065u));
    EXPECT_EQ(xu::OKExcept().status(), 0);
    EXPECT_EQ(xu::OKExcept(text).status(), 0);
    EXPECT_EQ(str(xu::OKExcept(U8("why"), 0).description()), "why");

    xu::ExitExcept exit(text);
    xu::ExitExcept copy(exit);
    EXPECT_EQ(copy.status(), exit.status());
    EXPECT_EQ(str(copy.description()), "why");
    xu::XUExcept &asBase = copy;
    // The assignment is the base class's and not virtual, so an ExitExcept can end up with status
    // 9; code must not infer the status from the type.
    asBase = xu::XUExcept(9, text);
    EXPECT_EQ(copy.status(), 9) << "assignment copies the source's status";
}

TEST(XUExceptTest, SignalKindTravelsWithCopiesAndAssignments)
{
    // XUTException has no enumerators but a fixed underlying type, so any uint32_t value can be
    // cast to it and compared.
    const auto kind = static_cast<XUTException>(XU_EXC_FLT_OVERFLOW);
    xu::sigexcept e(7, kind);
    EXPECT_EQ(e.status(), 7);
    EXPECT_EQ(e.getSignum(), kind);
    xu::sigexcept copy(e);
    EXPECT_EQ(copy.getSignum(), kind);
    // Starts with another status, so the check for 7 shows that the base part is assigned along
    // with the kind.
    xu::sigexcept target(1, XUTException{});
    target = e;
    EXPECT_EQ(target.getSignum(), kind);
    EXPECT_EQ(target.status(), 7);
    const xu::sigexcept &self = target;
    target = self;
    EXPECT_EQ(target.getSignum(), kind) << "self-assignment changes nothing";
}

TEST(XUExceptTest, CopiesAreDeep)
{
    // At 38 bytes the text is past the usual inline room of a string, so each object must have a
    // heap buffer of its own.
    auto original =
        std::make_unique<xu::XUExcept>(3, U8("a description long enough for the heap"), 0);
    xu::XUExcept copy(*original);
    xu::XUExcept assigned(0);
    assigned = *original;
    // Destroying the source before the checks matters: a buffer shared with it would be gone by
    // the time the copies are read.
    original.reset();
    EXPECT_EQ(str(copy.description()), "a description long enough for the heap");
    EXPECT_EQ(str(assigned.description()), "a description long enough for the heap");
    EXPECT_EQ(assigned.status(), 3);
}

using XUExceptPoolTest = XucppTest;

TEST_F(XUExceptPoolTest, DescriptionFromAPoolStringOutlivesThePool)
{
    const std::string text = "a pool text well past the string's inline room";
    // Both pointers are declared outside the inner block, so the exceptions are still there when
    // the pool has been destroyed.
    std::unique_ptr<xu::XUExcept> kept;
    std::unique_ptr<xu::sigexcept> keptSig;
    {
        // The pool must be declared before the string: locals are destroyed in reverse order, and
        // the string has to give its block back while the pool exists.
        xu::xuPool pool;
        xu::pool_string s = xu::to_utf8_pool_string(pool.getXUPool(), U8(text.c_str()), 0);
        kept = std::make_unique<xu::XUExcept>(11, s);
        keptSig = std::make_unique<xu::sigexcept>(11, XUTException{}, s);
        xu::OKExcept ok(s);
        EXPECT_EQ(ok.status(), 0);
    }
    // The pool and the source string are gone here; only a description copied to the ordinary heap
    // can still be read.
    EXPECT_EQ(str(kept->description()), text);
    EXPECT_EQ(str(keptSig->description()), text);
}

TEST_F(XUExceptPoolTest, ThrownByTheLibraryCaughtAsXUExcept)
{
    try {
        xu::throw_nomem();
        // Without this line a throw_nomem that returned would skip the handler and its checks, and
        // the test would pass.
        FAIL() << "throw_nomem returned";
    } catch (const xu::XUExcept &e) {
        EXPECT_EQ(e.status(), XU_NOMEM);
        EXPECT_TRUE(e.description().empty());
    }
}

} // namespace
