/*
 * posix_file_test.cc - PosixFile in a temporary directory: the open modes
 * (append writes at the end), the reads and writes with their outcomes in
 * prevErrno, the closed-file refusals, sizes beyond 4 GiB, the directory
 * listing and the existence test, and a template that uses the class.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "temp_dir.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace classtest;
using xusctest::TempDir;

// Runs PosixFile's methods against real files in a temporary directory and compares both what the
// methods return and what is on disk. The helpers call a method by its name and signature, since
// read, write and result are overloaded, and check that the call itself succeeded. A failed file
// operation usually shows as a FALSE or zero result whose reason is then fetched with result(),
// whereas a misuse such as a closed file or a bad argument fails the call with a status. Tests
// that expect such a status therefore bypass the helpers and use call directly. The last test uses
// the class from a script instead.
class PosixFileTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        ASSERT_FALSE(tmp.path.empty());
    }

    /* A PosixFile of the path, owned by the context's list. */
    XUScriptObject *posix(const std::string &rel)
    {
        cVal arg = O(string(tmp.wide(rel)));
        XUStatus status = XU_OK;
        // The constructor is picked by its signature, which takes one String. The context's list
        // owns the result, so the tests do not release it.
        XUScriptObject *f = newObject(context, langClass(XUSC_CLASS_POSIXFILE), &arg, 1,
                                      u"(lxuscript.lang.String;)v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return f;
    }

    bool yes(XUScriptObject *f, const char16_t *method, const char16_t *signature,
             std::vector<cVal> args = {})
    {
        // Zeroed first, so a call that fails without writing a result reads as FALSE.
        cVal r{};
        EXPECT_EQ(call(f, method, signature, std::move(args), &r), XU_OK) << xusctest::narrow(method);
        return r.boolValue != 0;
    }
    // A file that cannot be opened gives FALSE with an XU_OK call. A mode outside 0-3 fails the
    // call, so that case must not go through this helper.
    bool open(XUScriptObject *f, uint64_t mode) { return yes(f, u"open", u"(u)b", {U(mode)}); }
    // The return type in the signature selects the overload: this one gives the number, and
    // message below gives the text for the same outcome.
    int64_t code(XUScriptObject *f)
    {
        cVal r{};
        EXPECT_EQ(call(f, u"result", u"()i", {}, &r), XU_OK);
        return r.intValue;
    }
    XUScriptObject *message(XUScriptObject *f)
    {
        cVal r{};
        EXPECT_EQ(call(f, u"result", u"()lxuscript.lang.String;", {}, &r), XU_OK);
        return r.objectValue;
    }
    // Returns the number of bytes written. Zero can mean an empty Data or a failure, and only code
    // tells them apart.
    uint64_t writeData(XUScriptObject *f, const std::string &bytes)
    {
        cVal r{};
        EXPECT_EQ(call(f, u"write", u"(lxuscript.lang.Data;)u", {O(dataOf(bytes))}, &r), XU_OK);
        return r.uintValue;
    }
    XUScriptObject *readObject(XUScriptObject *f, const char16_t *signature,
                               std::vector<cVal> args = {})
    {
        cVal r{};
        EXPECT_EQ(call(f, u"read", signature, std::move(args), &r), XU_OK);
        return r.objectValue;
    }
    // Reads from the start of the file whatever the position was, and leaves the position at the
    // end.
    std::string readAll(XUScriptObject *f)
    {
        return bytesOf(readObject(f, u"()lxuscript.lang.Data;"));
    }
    // Reads on from the current position. With nothing left the method returns no object, which
    // shows as "<null>" and not as an empty string.
    std::string readCount(XUScriptObject *f, uint64_t n)
    {
        return bytesOf(readObject(f, u"(u)lxuscript.lang.Data;", {U(n)}));
    }
    uint64_t length(XUScriptObject *f)
    {
        cVal r{};
        EXPECT_EQ(call(f, u"length", u"()u", {}, &r), XU_OK);
        return r.uintValue;
    }

    // GoogleTest builds a new fixture object for each test, so each test has its own TempDir.
    TempDir tmp{"posixf"};
};

TEST_F(PosixFileTest, OpenModesAndWhereWritesLand)
{
    // One row for each mode, with and without the file. Mode 0 only reads, 1 keeps the content and
    // writes at the position, 2 empties the file and 3 appends; all but 0 create a missing file.
    // For a row that does not open, the last two columns are not looked at.
    struct Case {
        uint64_t mode;
        bool existing;
        bool opens;
        std::string after;   /* the file after "XY" is written (after a read of 2) */
        int64_t writeError;  /* prevErrno after the write */
    } cases[] = {
        {0, true, true, "hello", EBADF},
        {1, true, true, "heXYo", 0},
        {2, true, true, "XY", 0},
        {3, true, true, "helloXY", 0}, /* append writes at the end, never over the start */
        {0, false, false, "<none>", 0},
        {1, false, true, "XY", 0},
        {2, false, true, "XY", 0},
        {3, false, true, "XY", 0},
    };
    for (const Case &c : cases) {
        std::string name = "m" + std::to_string(c.mode) + (c.existing ? "e" : "n");
        if (c.existing)
            tmp.put(name, "hello");
        XUScriptObject *f = posix(name);
        ASSERT_EQ(open(f, c.mode), c.opens) << name;
        if (!c.opens) {
            EXPECT_EQ(code(f), ENOENT) << name;
            EXPECT_NE(message(f), nullptr) << name << ": the system's text of the error";
            EXPECT_FALSE(yes(f, u"isOpen", u"()b"));
            continue;
        }
        EXPECT_TRUE(yes(f, u"isOpen", u"()b"));
        // Moves the position to 2 so that the modes can be told apart: a write at the position
        // turns hello into heXYo, one at the end into helloXY. Mode 2 has already emptied the
        // file, so there is nothing to read.
        if (c.mode != 2)
            readCount(f, 2);
        uint64_t written = writeData(f, "XY");
        EXPECT_EQ(written, c.writeError == 0 ? 2u : 0u) << name;
        // Asked before close, so that the code is the one the write left.
        EXPECT_EQ(code(f), c.writeError) << name;
        call(f, u"close", u"()v");
        EXPECT_EQ(tmp.get(name), c.after) << name;
    }
    // Reuses the file of the second row, which holds heXYo by now.
    XUScriptObject *f = posix("m1e");
    EXPECT_EQ(call(f, u"open", u"(u)b", {U(4)}), XU_ARGERROR) << "a mode outside 0-3";
    EXPECT_TRUE(open(f, 3));
    EXPECT_TRUE(open(f, 3)) << "a second open replaces the first handle";
    writeData(f, "!");
    // The file is still open, so the write must have reached it without waiting for close.
    EXPECT_EQ(tmp.get("m1e"), "heXYo!");
}

TEST_F(PosixFileTest, ReadsAndTheirEndOfFileRules)
{
    tmp.put("r", "abcdefghij");
    XUScriptObject *f = posix("r");
    ASSERT_TRUE(open(f, 0));
    EXPECT_EQ(readCount(f, 4), "abcd");
    EXPECT_EQ(readAll(f), "abcdefghij") << "read() starts from the beginning";
    EXPECT_EQ(readAll(f), "abcdefghij");
    EXPECT_EQ(code(f), 0);
    EXPECT_EQ(message(f), nullptr) << "no text after success";

    // The null result marks the end of the file, and the code of 0 tells it from a failed read.
    EXPECT_EQ(readCount(f, 3), "<null>") << "read() left the position at the end";
    EXPECT_EQ(code(f), 0) << "the end of the file is no error";
    readAll(f);
    call(f, u"close", u"()v");
    // Reopening puts the position back to 0. Eight of the ten bytes are read, so the huge request
    // that follows finds two left and must return just those.
    ASSERT_TRUE(open(f, 0));
    EXPECT_EQ(readCount(f, 8), "abcdefgh");
    EXPECT_EQ(readCount(f, 1000000000000ull), "ij") << "a short read; a huge count is no buffer";
    EXPECT_EQ(readCount(f, 5), "<null>");
    EXPECT_EQ(readCount(f, 0), "<null>");

    /* Into a Data: the count read, the Data's length unchanged. */
    call(f, u"close", u"()v");
    ASSERT_TRUE(open(f, 0));
    XUScriptObject *buffer = dataOf("......");
    cVal got{};
    // Offset 1 and count 3 put abc into bytes 1 to 3 of the Data; the dots around them stay. The
    // file position is then 3.
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", {O(buffer), U(1), U(3)}, &got), XU_OK);
    EXPECT_EQ(got.uintValue, 3u);
    EXPECT_EQ(bytesOf(buffer), ".abc..");
    // Without offset and count the whole Data is filled: six bytes, d to i, leaving only j in the
    // file.
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;)u", {O(buffer)}, &got), XU_OK);
    EXPECT_EQ(got.uintValue, 6u);
    EXPECT_EQ(bytesOf(buffer), "defghi");
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;)u", {O(buffer)}, &got), XU_OK);
    EXPECT_EQ(got.uintValue, 1u) << "a short read at the end";
    // Only the first byte was read into; the other five are still those of the read before.
    EXPECT_EQ(bytesOf(buffer), "jefghi");
    EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;)u", {O(buffer)}, &got), XU_OK);
    EXPECT_EQ(got.uintValue, 0u);
    EXPECT_EQ(code(f), 0);

    // The Data holds 6 bytes, so 4 + 3 = 7 runs past its end. The largest 64-bit offset plus 2
    // wraps round to 1, which a check of the sum alone would let through. The last two rows pass
    // no object and a String in place of the Data.
    struct Bad {
        const char *what;
        std::vector<cVal> args;
    } bad[] = {
        {"beyond the Data", {O(buffer), U(4), U(3)}},
        {"offset and count overflowing together", {O(buffer), U(~0ull), U(2)}},
        {"no Data", {O(nullptr), U(0), U(1)}},
        {"no Data at all", {O(string(u"x")), U(0), U(1)}},
    };
    for (Bad &b : bad)
        EXPECT_EQ(call(f, u"read", u"(lxuscript.lang.Data;uu)u", b.args, &got), XU_ARGERROR)
            << b.what;

    tmp.put("empty", "");
    XUScriptObject *e = posix("empty");
    ASSERT_TRUE(open(e, 0));
    // The whole-file read returns an empty Data here, unlike the read with a count, which gives no
    // object at the end of the file.
    EXPECT_EQ(readAll(e), "") << "an empty file reads as an empty Data";
}

TEST_F(PosixFileTest, TextWritesAndLineEnds)
{
    XUScriptObject *f = posix("t");
    ASSERT_TRUE(open(f, 2));
    // Without an encoding argument the text is written as UTF-8, so the accented letter takes two
    // bytes.
    EXPECT_TRUE(yes(f, u"write", u"(lxuscript.lang.String;)b", {O(string(u"h\u00e9"))}));
    EXPECT_TRUE(yes(f, u"writeln", u"(lxuscript.lang.String;)b", {O(string(u"llo"))}));
    // The bytes expected below for this call are A and B, each followed by a zero byte, with no
    // mark in front. The next call writes its letter as the single byte E9 and then a one-byte
    // line end.
    EXPECT_TRUE(yes(f, u"write", u"(lxuscript.lang.String;u)b", {O(string(u"AB")), U(25)}));
    EXPECT_TRUE(yes(f, u"writeln", u"(lxuscript.lang.String;u)b", {O(string(u"\u00e9")), U(29)}));
    EXPECT_TRUE(yes(f, u"writeln", u"(lxuscript.lang.String;u)b", {O(nullptr), U(20)}))
        << "no text: TRUE and nothing written, no line end either";
    EXPECT_TRUE(yes(f, u"write", u"(lxuscript.lang.String;)b", {O(nullptr)}));
    EXPECT_EQ(writeData(f, ""), 0u) << "an empty Data";
    EXPECT_EQ(message(f), nullptr);
    // 7 bytes for the first line, 4 for AB and 2 for the last line make 13. The null texts and the
    // empty Data add nothing.
    EXPECT_EQ(length(f), 13u) << "the open file's size";
    call(f, u"close", u"()v");
    // The length is given because the literal contains zero bytes; without it the string would end
    // after the A.
    EXPECT_EQ(tmp.get("t"), std::string("h\xc3\xa9llo\nA\0B\0\xe9\n", 13));

    cVal r{};
    EXPECT_EQ(call(f, u"write", u"(lxuscript.lang.String;u)b", {O(string(u"x")), U(999999)}, &r),
              XU_ARGERROR)
        << "a closed file is refused before the text is looked at";
    ASSERT_TRUE(open(f, 1));
    // The same arguments on an open file get as far as the conversion, which fails the call and
    // leaves the result FALSE.
    EXPECT_NE(call(f, u"write", u"(lxuscript.lang.String;u)b", {O(string(u"x")), U(999999)}, &r),
              XU_OK)
        << "an encoding the text cannot be converted to is a status";
    EXPECT_EQ(r.boolValue, 0);
}

TEST_F(PosixFileTest, ClosedFileRefusalsAndWhatWorksClosed)
{
    tmp.put("c", "abc");
    XUScriptObject *f = posix("c");
    // Every overload that reads or writes, with arguments that are valid for an open file, so the
    // closed state is the only reason for the refusal. Even writeln without a text, which returns
    // TRUE on an open file, is refused here.
    struct Row {
        const char16_t *method;
        const char16_t *signature;
        std::vector<cVal> args;
    } rows[] = {
        {u"read", u"()lxuscript.lang.Data;", {}},
        {u"read", u"(u)lxuscript.lang.Data;", {U(1)}},
        {u"read", u"(lxuscript.lang.Data;uu)u", {O(dataOf("..")), U(0), U(1)}},
        {u"read", u"(lxuscript.lang.Data;)u", {O(dataOf(".."))}},
        {u"write", u"(lxuscript.lang.Data;)u", {O(dataOf("x"))}},
        {u"write", u"(lxuscript.lang.String;u)b", {O(string(u"x")), U(20)}},
        {u"writeln", u"(lxuscript.lang.String;u)b", {O(nullptr), U(20)}},
        {u"write", u"(lxuscript.lang.String;)b", {O(string(u"x"))}},
        {u"writeln", u"(lxuscript.lang.String;)b", {O(string(u"x"))}},
    };
    for (Row &row : rows) {
        cVal r{};
        EXPECT_EQ(call(f, row.method, row.signature, row.args, &r), XU_ARGERROR)
            << xusctest::narrow(row.method) << xusctest::narrow(row.signature);
    }
    EXPECT_EQ(call(f, u"close", u"()v"), XU_OK) << "closing a closed file";
    // A closed file is measured by its path, so length needs no open.
    EXPECT_EQ(length(f), 3u) << "the size of the path";
    cVal p1{}, p2{};
    call(f, u"path", u"()lxuscript.lang.String;", {}, &p1);
    call(f, u"physicalPath", u"()lxuscript.lang.String;", {}, &p2);
    EXPECT_EQ(p1.objectValue, p2.objectValue) << "the path String itself";
    EXPECT_EQ(xusctest::narrow(textOf(p1.objectValue)), tmp.at("c"));

    XUScriptObject *missing = posix("missing");
    // A missing file also has length 0; the code ENOENT tells it from an empty one.
    EXPECT_EQ(length(missing), 0u);
    EXPECT_EQ(code(missing), ENOENT);

    XUStatus status = XU_OK;
    cVal none = O(nullptr);
    // Without a path the constructor fails, and newObject returns no object and passes the status
    // on.
    EXPECT_EQ(newObject(context, langClass(XUSC_CLASS_POSIXFILE), &none, 1,
                        u"(lxuscript.lang.String;)v", TRUE, &status),
              nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

TEST_F(PosixFileTest, LengthBeyondFourGiB)
{
    // 5 GiB + 7 is 5368709127. Cut to 32 bits it would become 1073741831, so a narrow size
    // anywhere on the way shows.
    const uint64_t size = (5ull << 30) + 7;
    int fd = ::open(tmp.at("big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file this way writes no data, but a file system or a size limit may refuse it;
    // the test is then skipped and not failed.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no sparse file of 5 GiB here";
    }
    ::close(fd);
    XUScriptObject *f = posix("big");
    EXPECT_EQ(length(f), size) << "closed";
    ASSERT_TRUE(open(f, 0));
    // Measured a second time because an open file and a closed one may be sized in different ways.
    EXPECT_EQ(length(f), size) << "open";
}

TEST_F(PosixFileTest, DirectoryContentsAndExistence)
{
    ::mkdir(tmp.at("d").c_str(), 0700);
    tmp.put("d/b.txt", "12345");
    ::mkdir(tmp.at("d/a").c_str(), 0700);
    // The link points to a directory, so following it would report c as one; the entry must
    // describe the link itself.
    ASSERT_EQ(::symlink(tmp.at("d/a").c_str(), tmp.at("d/c").c_str()), 0);
    struct stat st;
    ASSERT_EQ(::stat(tmp.at("d/b.txt").c_str(), &st), 0);

    // The trailing slash must not show up as a doubled separator in the entries' paths.
    for (const char *dir : {"d", "d/"}) {
        cVal r{};
        ASSERT_EQ(callStatic(u"PosixFile", u"directoryContents",
                             u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
                             {O(string(tmp.wide(dir)))}, &r),
                  XU_OK);
        auto *array = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
        ASSERT_NE(array, nullptr);
        // Exactly the three entries made above, so the directory's own "." and ".." are left out.
        // The assertion also keeps the loop below within the array.
        ASSERT_EQ(array->count, 3u) << tmp.at(dir);
        struct Want {
            std::string name;
            uint64_t size;
            bool directory;
        } want[] = {{"a", 0, true}, {"b.txt", 5, false}, {"c", 0, false}};
        // The order is by name and not by creation, as b.txt was made before a. Size and times are
        // compared for b.txt alone, so the zero sizes of the other two rows are not checked.
        for (size_t i = 0; i < 3; ++i) {
            XUScriptObject *entry = static_cast<XUScriptObject **>(array->theArray)[i];
            EXPECT_EQ(xusctest::narrow(callText(entry, u"name", u"()lxuscript.lang.String;")),
                      tmp.at("d/" + want[i].name))
                << "full paths, sorted, one separator";
            cVal v{};
            call(entry, u"isDirectory", u"()b", {}, &v);
            EXPECT_EQ(v.boolValue != 0, want[i].directory)
                << want[i].name << ": a link is never a directory";
            if (want[i].name == "b.txt") {
                call(entry, u"size", u"()u", {}, &v);
                EXPECT_EQ(v.uintValue, want[i].size);
                call(entry, u"modTime", u"()d", {}, &v);
                // Only whole seconds are compared; the nanoseconds of the file's time are dropped.
                EXPECT_EQ(v.doubleValue, static_cast<double>(st.st_mtim.tv_sec))
                    << "seconds since 1970";
                call(entry, u"createTime", u"()d", {}, &v);
                // The file has just been written, so its creation time must lie close to the
                // modification time, though it need not be equal.
                EXPECT_NEAR(v.doubleValue, static_cast<double>(st.st_mtim.tv_sec), 5.0);
            }
        }
    }

    // An empty path with an expected failure is passed as a null object, the "no path" case;
    // otherwise the text goes in as it is. The result is the entry count, or "<null>" where no
    // array came back.
    auto listing = [&](const std::u16string &path, XUStatus want = XU_OK) {
        cVal r{};
        EXPECT_EQ(callStatic(u"PosixFile", u"directoryContents",
                             u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
                             {O(path.empty() && want != XU_OK ? nullptr : string(path))}, &r),
                  want);
        auto *array = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
        return array == nullptr ? std::string("<null>") : std::to_string(array->count);
    };
    EXPECT_EQ(listing(tmp.wide("nothing")), "0") << "a missing directory is empty";
    // The call still succeeds; the missing array is what sets a file apart from a missing
    // directory, which gives an array of 0 entries.
    EXPECT_EQ(listing(tmp.wide("d/b.txt")), "<null>") << "a file cannot be listed";
    EXPECT_EQ(listing(u"", XU_ARGERROR), "<null>") << "no path";

    // An empty path is simply not there and gives FALSE, while a null path, checked after the
    // loop, is an argument error.
    struct Exists {
        std::u16string path;
        bool want;
    } exists[] = {
        {tmp.wide("d/b.txt"), true},
        {tmp.wide("d"), true},
        {tmp.wide("d/c"), true},
        {tmp.wide("d/none"), false},
        {u"", false},
    };
    for (const Exists &e : exists) {
        cVal r{};
        EXPECT_EQ(callStatic(u"PosixFile", u"fileExistsAtPath", u"(lxuscript.lang.String;)b",
                             {O(string(e.path))}, &r),
                  XU_OK);
        EXPECT_EQ(r.boolValue != 0, e.want) << xusctest::narrow(e.path);
    }
    cVal r{};
    EXPECT_EQ(callStatic(u"PosixFile", u"fileExistsAtPath", u"(lxuscript.lang.String;)b",
                         {O(nullptr)}, &r),
              XU_ARGERROR);
    // The String carries its own length, so the zero unit and the x after it are part of the path.
    // A system call would stop at the zero and find d/b.txt, answering TRUE for a name that does
    // not exist.
    std::u16string withNul = tmp.wide("d/b.txt");
    withNul.push_back(u'\0');
    withNul += u"x";
    EXPECT_EQ(callStatic(u"PosixFile", u"fileExistsAtPath", u"(lxuscript.lang.String;)b",
                         {O(string(withNul))}, &r),
              XU_ARGERROR)
        << "a NUL inside a path would name another file";
}

// Uses the interpreter fixture in place of ClassesTest, so that the methods are reached through
// parsed script text.
class PosixFileTemplateTest : public xusctest::InterpTest {
protected:
    TempDir tmp{"posixf"};
};

TEST_F(PosixFileTemplateTest, ScriptAppendsAndReadsBack)
{
    // Quoted here because it is placed twice in the template as a string literal.
    std::u16string path = u"\"" + tmp.wide("log.txt") + u"\"";
    // The file does not exist at first, so the first open in mode 3 creates it and the second
    // appends. Each writeln adds three letters and a line end, so n is 4 + 4 = 8, taken after
    // close and thus from the path. ok holds the result of the last writeln.
    xusctest::RunResult r = run(
        u"<% declare PosixFile f %><% new f=PosixFile(" + path + u") %>"
        u"<% boolean ok = f.open(3U) %><% ok = f.writeln(\"one\") %><% call f.close() %>"
        u"<% ok = f.open(3U) %><% ok = f.writeln(\"two\") %><% call f.close() %>"
        u"<% uint n = f.length() %><% = n %>|<% = ok %>|"
        u"<% boolean there = PosixFile.fileExistsAtPath(" + path + u") %><% = there %>");
    EXPECT_EQ(r.parseStatus, XU_OK) << xusctest::narrow(r.errorTag);
    EXPECT_EQ(r.status, XU_OK) << xusctest::narrow(r.errorTag);
    EXPECT_EQ(xusctest::narrow(r.output), "8|true|true");
    EXPECT_EQ(tmp.get("log.txt"), "one\ntwo\n");
}

} // namespace
