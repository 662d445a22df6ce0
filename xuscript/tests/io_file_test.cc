/*
 * io_file_test.cc - the File class over the file engine in a temporary
 * directory: text and byte writes, the three reads with their end-of-file
 * rules, the outcome kept in lastResult, and the closed-file refusals.
 */
#include "classes_fixture.h"
#include "temp_dir.h"

#include <unistd.h>

namespace {

using namespace classtest;
using xusctest::TempDir;

// The high bit is set, so as a signed 32-bit status the value is negative. result() hands it out
// in 64 bits with the sign extended, and lastResult narrows it back before comparing with these
// constants.
constexpr XUStatus kEof = static_cast<XUStatus>(0x80bfe80a);
constexpr XUStatus kNotFound = static_cast<XUStatus>(0x80bfe801);

// Drives File objects by method name and signature, as a script call would. The signature picks
// the overload: parameter types in parentheses, then the result, with u for unsigned, b for
// boolean, v for nothing and l...; for an object of the named class.
class IoFileTest : public ClassesTest {
protected:
    // The base comes first, since the helpers need its context. A fatal failure here makes gtest
    // skip the test body, so no test runs without a directory.
    void SetUp() override
    {
        ClassesTest::SetUp();
        ASSERT_FALSE(tmp.path.empty());
    }

    /* A File of the path, owned by the context's list. */
    XUScriptObject *file(const std::string &name)
    {
        XUStatus status = XU_OK;
        cVal arg = O(string(tmp.wide(name)));
        XUScriptObject *f = newObject(context, langClass(XUSC_CLASS_FILE), &arg, 1,
                                      u"(lxuscript.lang.String;)v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return f;
    }

    // The tests below use 0 to read, 1 to read and write from the start without truncating, 2 to
    // create and write, and 3 to append; 4 is refused. XU_OK does not mean the file is open: a
    // missing file shows up in lastResult.
    XUStatus open(XUScriptObject *f, uint64_t mode) { return call(f, u"open", u"(u)v", {U(mode)}); }
    XUStatus lastResult(XUScriptObject *f)
    {
        cVal r{};
        EXPECT_EQ(call(f, u"result", u"()u", {}, &r), XU_OK);
        return static_cast<XUStatus>(r.uintValue);
    }
    // Keeps all 64 bits, which lastResult cuts off, so that the sign extension can be checked.
    uint64_t resultWide(XUScriptObject *f)
    {
        cVal r{};
        call(f, u"result", u"()u", {}, &r);
        return r.uintValue;
    }

    TempDir tmp{"iofile"};
};

TEST_F(IoFileTest, TextAndBytesWrittenAndReadBack)
{
    XUScriptObject *f = file("t.txt");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(open(f, 2), XU_OK);
    EXPECT_EQ(lastResult(f), XU_OK);
    cVal opened{};
    call(f, u"isOpen", u"()b", {}, &opened);
    EXPECT_EQ(opened.boolValue, 1);
    EXPECT_EQ(call(f, u"write", u"(lxuscript.lang.String;)v", {O(string(u"h\u00e9"))}), XU_OK);
    EXPECT_EQ(call(f, u"writeln", u"(lxuscript.lang.String;)v", {O(string(u"llo"))}), XU_OK);
    cVal written{};
    EXPECT_EQ(call(f, u"write", u"(lxuscript.lang.Data;)u", {O(dataOf("xy"))}, &written), XU_OK);
    EXPECT_EQ(written.uintValue, 2u);
    EXPECT_EQ(call(f, u"writeln", u"(lxuscript.lang.String;u)v", {O(string(u"AB")), U(25)}),
              XU_OK);
    EXPECT_EQ(lastResult(f), XU_OK);
    EXPECT_EQ(call(f, u"close", u"()v"), XU_OK);
    call(f, u"isOpen", u"()b", {}, &opened);
    EXPECT_EQ(opened.boolValue, 0);

    // The length is given because the bytes contain NULs; built from the bare literal, the string
    // would end after A.
    const std::string utf16 = std::string("A\0B\0", 4);
    // é becomes two UTF-8 bytes, the Data goes in unchanged, and each writeln adds one newline
    // byte. That makes 7 + 2 + 4 + 1 = 14 bytes.
    const std::string want = "h\xc3\xa9llo\nxy" + utf16 + "\n";
    EXPECT_EQ(tmp.get("t.txt"), want) << "UTF-16 text ends with the single byte 0x0A";

    cVal length{};
    EXPECT_EQ(call(f, u"length", u"()u", {}, &length), XU_OK) << "length of a closed File";
    EXPECT_EQ(length.uintValue, want.size());

    ASSERT_EQ(open(f, 0), XU_OK);
    cVal all{};
    EXPECT_EQ(call(f, u"read", u"()lxuscript.lang.Data;", {}, &all), XU_OK);
    EXPECT_EQ(bytesOf(all.objectValue), want);
    EXPECT_EQ(lastResult(f), XU_OK);

    /* Append keeps what is there; read-write overwrites from the start. */
    call(f, u"close", u"()v");
    ASSERT_EQ(open(f, 3), XU_OK);
    call(f, u"write", u"(lxuscript.lang.String;)v", {O(string(u"+"))});
    // The append handle is still open here. Its + must reach the file all the same, and the H must
    // land at offset 0, not at the end.
    ASSERT_EQ(open(f, 1), XU_OK) << "a second open replaces the handle";
    call(f, u"write", u"(lxuscript.lang.String;)v", {O(string(u"H"))});
    call(f, u"close", u"()v");
    EXPECT_EQ(tmp.get("t.txt"), "H" + want.substr(1) + "+");
}

TEST_F(IoFileTest, ReadsInPiecesWithTheEndOfFileRules)
{
    // 10000 bytes need three pieces of at most 4096: 4096, 4096 and 1808. As 26 does not divide
    // 4096, a repeated or swapped piece would break the alphabet's sequence.
    std::string content;
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>('a' + i % 26);
    tmp.put("big", content);
    XUScriptObject *f = file("big");
    ASSERT_EQ(open(f, 0), XU_OK);

    cVal whole{};
    EXPECT_EQ(call(f, u"read", u"()lxuscript.lang.Data;", {}, &whole), XU_OK);
    EXPECT_EQ(bytesOf(whole.objectValue), content) << "more than one 4096-byte piece";

    call(f, u"close", u"()v");
    ASSERT_EQ(open(f, 0), XU_OK);
    cVal part{};
    // Asking for zero bytes gives a null object as end of file does, but the outcome stays XU_OK.
    EXPECT_EQ(call(f, u"read", u"(u)lxuscript.lang.Data;", {U(0)}, &part), XU_OK);
    EXPECT_EQ(part.objectValue, nullptr);
    EXPECT_EQ(lastResult(f), XU_OK);
    EXPECT_EQ(call(f, u"read", u"(u)lxuscript.lang.Data;", {U(9000)}, &part), XU_OK);
    EXPECT_EQ(bytesOf(part.objectValue), content.substr(0, 9000));
    // 1000 bytes are left, so this read is short and still XU_OK. The end is reported by the next
    // read, which finds nothing.
    EXPECT_EQ(call(f, u"read", u"(u)lxuscript.lang.Data;", {U(5000)}, &part), XU_OK);
    EXPECT_EQ(bytesOf(part.objectValue), content.substr(9000)) << "short final read";
    EXPECT_EQ(lastResult(f), XU_OK);
    EXPECT_EQ(call(f, u"read", u"(u)lxuscript.lang.Data;", {U(10)}, &part), XU_OK);
    EXPECT_EQ(part.objectValue, nullptr);
    EXPECT_EQ(lastResult(f), kEof);

    tmp.put("empty", "");
    XUScriptObject *e = file("empty");
    ASSERT_EQ(open(e, 0), XU_OK);
    cVal nothing{};
    EXPECT_EQ(call(e, u"read", u"()lxuscript.lang.Data;", {}, &nothing), XU_OK);
    EXPECT_EQ(bytesOf(nothing.objectValue), "") << "an empty file reads as an empty Data";
    EXPECT_EQ(lastResult(e), XU_OK);

    /* Into a Data at an offset. */
    call(f, u"close", u"()v");
    ASSERT_EQ(open(f, 0), XU_OK);
    XUScriptObject *buffer = dataOf("..........");
    cVal got{};
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", {O(buffer), U(2), U(5)}, &got),
              XU_OK);
    EXPECT_EQ(got.uintValue, 5u);
    EXPECT_EQ(bytesOf(buffer), "..abcde...");
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", {O(buffer), U(6), U(5)}, &got),
              XU_ARGERROR)
        << "beyond the Data's length";
    // ~0 + 2 wraps around to 1, so comparing the plain sum with the length of 10 would let this
    // through.
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", {O(buffer), U(~0ull), U(2)}, &got),
              XU_ARGERROR)
        << "offset and count overflowing together";
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", {O(buffer), U(0), U(0)}, &got),
              XU_OK);
    EXPECT_EQ(got.uintValue, 0u);
    // Asks for more than the file holds to move to its end. The next read then returns kEof as its
    // own status, whereas the read giving a Data returns XU_OK and leaves kEof in lastResult.
    ASSERT_EQ(call(f, u"read", u"(u)lxuscript.lang.Data;", {U(20000)}, &part), XU_OK);
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", {O(buffer), U(0), U(4)}, &got),
              kEof)
        << "end of file with nothing read is returned";
    EXPECT_EQ(got.uintValue, 0u);
    EXPECT_EQ(lastResult(f), kEof);
}

TEST_F(IoFileTest, OutcomesAndRefusals)
{
    XUScriptObject *f = file("missing");
    ASSERT_EQ(open(f, 0), XU_OK) << "a failed open is an outcome, not a status";
    EXPECT_EQ(lastResult(f), kNotFound);
    EXPECT_EQ(resultWide(f), 0xffffffff80bfe801ull) << "widened with its sign";

    EXPECT_EQ(open(f, 4), XU_ARGERROR);
    EXPECT_EQ(lastResult(f), kNotFound) << "a bad mode changes nothing";

    cVal r{};
    EXPECT_EQ(call(f, u"read", u"()lxuscript.lang.Data;", {}, &r), XU_ARGERROR) << "closed";
    EXPECT_EQ(call(f, u"read", u"(u)lxuscript.lang.Data;", {U(1)}, &r), XU_ARGERROR);
    EXPECT_EQ(call(f, u"write", u"(lxuscript.lang.Data;)u", {O(dataOf("x"))}, &r), XU_ARGERROR);
    // length answers kNotFound, not XU_ARGERROR, because it does not need an open file; the first
    // test reads it from a closed one.
    EXPECT_EQ(call(f, u"length", u"()u", {}, &r), kNotFound);
    EXPECT_EQ(lastResult(f), kNotFound);

    XUScriptObject *g = file("g");
    ASSERT_EQ(open(g, 2), XU_OK);
    EXPECT_EQ(call(g, u"write", u"(lxuscript.lang.Data;)u", {O(nullptr)}, &r), XU_ARGERROR);
    // The signature promises a Data but the object is a String, so the class has to be checked
    // when the call is made.
    EXPECT_EQ(call(g, u"write", u"(lxuscript.lang.Data;)u", {O(string(u"no Data"))}, &r),
              XU_ARGERROR);
    EXPECT_EQ(call(g, u"write", u"(lxuscript.lang.String;)v", {O(nullptr)}), XU_ARGERROR);

    /* Writing into a file opened for reading: the engine's status. */
    tmp.put("ro", "abc");
    XUScriptObject *ro = file("ro");
    ASSERT_EQ(open(ro, 0), XU_OK);
    cVal count{};
    // The file is open, so the failure comes from the write itself; it is both returned and kept
    // in lastResult, with a count of 0.
    XUStatus st = call(ro, u"write", u"(lxuscript.lang.Data;)u", {O(dataOf("zz"))}, &count);
    EXPECT_NE(st, XU_OK);
    EXPECT_EQ(lastResult(ro), st);
    EXPECT_EQ(count.uintValue, 0u);

    /* The path is a copy, and path() a new String each time. */
    cVal p1{}, p2{};
    ASSERT_EQ(call(g, u"path", u"()lxuscript.lang.String;", {}, &p1), XU_OK);
    ASSERT_EQ(call(g, u"physicalPath", u"()lxuscript.lang.String;", {}, &p2), XU_OK);
    EXPECT_NE(p1.objectValue, p2.objectValue);
    EXPECT_EQ(textOf(p1.objectValue), tmp.wide("g"));
    EXPECT_EQ(textOf(p2.objectValue), tmp.wide("g"));

    XUStatus status = XU_OK;
    cVal notString = O(dataOf("x"));
    EXPECT_EQ(newObject(context, langClass(XUSC_CLASS_FILE), &notString, 1,
                        u"(lxuscript.lang.String;)v", TRUE, &status),
              nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

} // namespace
