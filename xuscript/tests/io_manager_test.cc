/*
 * io_manager_test.cc - FileManager and DirectoryEntry over the file engine
 * in a temporary directory: Files for paths, listings, path entries,
 * directory creation, deletion that empties a tree without leaving it
 * through a link; and templates that write, read and import files.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "temp_dir.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace classtest;
using xusctest::TempDir;

// Exercises FileManager, DirectoryEntry and File calls against real files in a fresh temporary
// directory. The first fixture calls the script classes directly: its helpers take a path relative
// to that directory, make it absolute, invoke the method on the shared manager object and unpack
// the result into C++ values. Tests prepare or check the disk through TempDir, so the file system
// is seen independently of the code under test. The second fixture reaches the same classes from
// template text and compares the output.
class IoManagerTest : public ClassesTest {
protected:
    // The base fixture has to be set up before the static call can be made. A fatal assertion here
    // keeps the test body from running, so tests use manager without checking it.
    void SetUp() override
    {
        ClassesTest::SetUp();
        ASSERT_FALSE(tmp.path.empty());
        cVal r{};
        ASSERT_EQ(callStatic(u"FileManager", u"defaultManager", u"()lxuscript.lang.FileManager;",
                             {}, &r),
                  XU_OK);
        manager = r.objectValue;
        ASSERT_NE(manager, nullptr);
    }

    XUScriptObject *callObject(XUScriptObject *o, const char16_t *method,
                               const char16_t *signature, const std::string &rel,
                               XUStatus want = XU_OK)
    {
        cVal r{};
        EXPECT_EQ(call(o, method, signature, {O(string(tmp.wide(rel)))}, &r), want) << rel;
        return r.objectValue;
    }
    // The status must be XU_OK even when the answer is false: a refused operation shows in the
    // returned boolean, not in the status.
    bool callBool(const char16_t *method, const std::string &rel)
    {
        cVal r{};
        EXPECT_EQ(call(manager, method, u"(lxuscript.lang.String;)b", {O(string(tmp.wide(rel)))},
                       &r),
                  XU_OK);
        return r.boolValue != 0;
    }
    XUScriptObject *entry(const std::string &rel)
    {
        return callObject(manager, u"entryForPath",
                          u"(lxuscript.lang.String;)lxuscript.lang.DirectoryEntry;", rel);
    }

    // Member order matters, since the tests build expected values by position: name, size,
    // directory.
    struct Seen {
        std::string name;
        uint64_t size;
        bool directory;
        bool operator==(const Seen &) const = default;
    };
    // Gathers the three values by separate method calls on the entry. The entry is not checked for
    // NULL, so pass only one that is expected to exist.
    Seen describe(XUScriptObject *e)
    {
        cVal size{}, dir{};
        std::string name = narrowText(callText(e, u"name", u"()lxuscript.lang.String;"));
        call(e, u"size", u"()u", {}, &size);
        call(e, u"isDirectory", u"()b", {}, &dir);
        return {name, size.uintValue, dir.boolValue != 0};
    }
    // A NULL result and an array with count 0 both come out as an empty vector.
    std::vector<Seen> contents(const std::string &rel)
    {
        XUScriptObject *a = callObject(
            manager, u"directoryContents", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
            rel);
        std::vector<Seen> out;
        if (a == nullptr)
            return out;
        // The object can be viewed as an array because the signature called above promises an
        // ObjectArray; theArray then holds object pointers, count of them.
        auto *array = reinterpret_cast<XUScriptObjectArray *>(a);
        for (XUScriptUnsigned i = 0; i < array->count; ++i)
            out.push_back(describe(static_cast<XUScriptObject **>(array->theArray)[i]));
        return out;
    }
    // Cuts each UTF-16 unit down to one char, which keeps the text intact only for ASCII names
    // such as those used here.
    static std::string narrowText(const std::u16string &s) { return std::string(s.begin(), s.end()); }

    TempDir tmp{"iomgr"};
    XUScriptObject *manager = nullptr;
};

TEST_F(IoManagerTest, ListingsAndEntries)
{
    // Created in reverse name order, so finding a.txt first below shows that the listing does not
    // follow creation order.
    tmp.put("b.txt", "bbb");
    tmp.put("a.txt", "a");
    ASSERT_TRUE(callBool(u"createDirectory", "sub/inner")) << "missing parents made";
    EXPECT_TRUE(callBool(u"createDirectory", "sub")) << "already there";
    // a.txt is a regular file and cannot be a parent directory, so the answer is false.
    EXPECT_FALSE(callBool(u"createDirectory", "a.txt/x"));

    std::vector<Seen> want = {{"a.txt", 1, false}, {"b.txt", 3, false}, {"sub", 0, true}};
    std::vector<Seen> got = contents("");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2].name, "sub");
    EXPECT_TRUE(got[2].directory);
    std::vector<Seen> slash = contents("/");
    EXPECT_EQ(slash.size(), 3u) << "one trailing separator changes nothing";
    EXPECT_TRUE(contents("sub/inner").empty());
    EXPECT_TRUE(contents("missing").empty()) << "an unlistable path gives an empty array";
    // Called directly, because contents would turn the argument into a path under tmp and would
    // expect XU_OK.
    cVal r{};
    EXPECT_EQ(call(manager, u"directoryContents",
                   u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;", {O(string(u""))}, &r),
              XU_ARGERROR);

    EXPECT_EQ(describe(entry("b.txt")), (Seen{"b.txt", 3, false}));
    EXPECT_EQ(describe(entry("sub/")), (Seen{"sub", 0, true})) << "named before the final /";
    XUScriptObject *e = entry("a.txt");
    cVal mod{}, created{};
    call(e, u"modTime", u"()d", {}, &mod);
    call(e, u"createTime", u"()d", {}, &created);
    // Entry times count from a start 315619200 seconds (3653 days) before that of time(). The
    // tolerance of 120 seconds covers the time between creating the file and this line.
    double now = static_cast<double>(::time(nullptr)) + 315619200.0;
    EXPECT_NEAR(mod.doubleValue, now, 120.0);
    EXPECT_NEAR(created.doubleValue, now, 120.0);
    EXPECT_EQ(entry("missing"), nullptr) << "a missing path gives NULL and XU_OK";
    EXPECT_EQ(call(manager, u"entryForPath",
                   u"(lxuscript.lang.String;)lxuscript.lang.DirectoryEntry;", {O(nullptr)}, &r),
              XU_ARGERROR);

    /* A DirectoryEntry made by a script keeps the constructor's order. */
    XUStatus status = XU_OK;
    // The order is name, size, creation time, modification time, directory flag. The two times
    // differ so that swapping them would be noticed.
    cVal args[5] = {O(string(u"n")), U(7), D(1.5), D(2.5), B(1)};
    XUScriptObject *made = newObject(context, langClass(XUSC_CLASS_DIRECTORYENTRY), args, 5,
                                     u"(lxuscript.lang.String;uddb)v", TRUE, &status);
    ASSERT_NE(made, nullptr);
    call(made, u"modTime", u"()d", {}, &mod);
    call(made, u"createTime", u"()d", {}, &created);
    EXPECT_EQ(created.doubleValue, 1.5);
    EXPECT_EQ(mod.doubleValue, 2.5);
    EXPECT_EQ(describe(made), (Seen{"n", 7, true}));
}

TEST_F(IoManagerTest, FileAtPathWritesAndReads)
{
    XUScriptObject *f =
        callObject(manager, u"fileAtPath", u"(lxuscript.lang.String;)lxuscript.lang.File;", "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(call(f, u"open", u"(u)v", {U(2)}), XU_OK);
    EXPECT_EQ(call(f, u"writeln", u"(lxuscript.lang.String;)v", {O(string(u"line"))}), XU_OK);
    // Closed before the content is read back, so the check does not depend on when written data
    // reaches the disk.
    call(f, u"close", u"()v");
    EXPECT_EQ(tmp.get("f"), "line\n");
    // Size 5 is the four letters of "line" plus the newline that writeln adds.
    EXPECT_EQ(describe(entry("f")), (Seen{"f", 5, false}));
}

TEST_F(IoManagerTest, DeleteEmptiesTheTreeAndNeverLeavesIt)
{
    TempDir outside{"iomgr"};
    outside.put("precious", "keep");
    ASSERT_TRUE(callBool(u"createDirectory", "tree/a/b"));
    tmp.put("tree/top", "1");
    tmp.put("tree/a/mid", "2");
    tmp.put("tree/a/b/leaf", "3");
    // The link sits inside the tree but points at a directory outside it; a deletion that followed
    // it would remove precious.
    ASSERT_EQ(::symlink(outside.path.c_str(), tmp.at("tree/a/escape").c_str()), 0);

    EXPECT_TRUE(callBool(u"delete", "tree"));
    for (const char *gone : {"tree/top", "tree/a/mid", "tree/a/b/leaf", "tree/a/escape"})
        EXPECT_FALSE(tmp.exists(gone)) << gone;
    for (const char *kept : {"tree", "tree/a", "tree/a/b"})
        EXPECT_TRUE(tmp.exists(kept)) << "directories remain: " << kept;
    EXPECT_EQ(outside.get("precious"), "keep") << "the link was removed, not followed";

    tmp.put("single", "x");
    EXPECT_TRUE(callBool(u"delete", "single"));
    EXPECT_FALSE(tmp.exists("single"));
    EXPECT_TRUE(callBool(u"delete", "missing")) << "nothing to delete";
    cVal r{};
    EXPECT_EQ(call(manager, u"delete", u"(lxuscript.lang.String;)b", {O(nullptr)}, &r),
              XU_ARGERROR);
}

/* ------------------------------------------------------------ templates */

class IoTemplateTest : public xusctest::InterpTest {
protected:
    TempDir tmp{"iomgr"};
    // The path is placed in the template literal unescaped, so it must contain no double quote.
    std::u16string quoted(const std::string &rel) { return u"\"" + tmp.wide(rel) + u"\""; }
};

TEST_F(IoTemplateTest, ImportReadsTheFileThroughTheDefaultManager)
{
    tmp.put("lib.xus", "[<% = x %>]<% set x = 2 %>");
    // The imported text shares the importer's variables: it prints x as 1, giving [1], then sets
    // it to 2, which the importer prints after b.
    xusctest::RunResult r =
        run(u"<% int x = 1 %>a<% import " + quoted("lib.xus") + u" %>b<% = x %>");
    EXPECT_EQ(r.parseStatus, XU_OK) << std::hex << r.parseStatus << " " << xusctest::narrow(r.errorTag);
    EXPECT_EQ(r.status, XU_OK) << xusctest::narrow(r.errorTag);
    EXPECT_EQ(xusctest::narrow(r.output), "a[1]b2");

    // The failure is expected in parseStatus, not in the run's status.
    r = run(u"<% import " + quoted("nothing.xus") + u" %>");
    EXPECT_NE(r.parseStatus, XU_OK) << "a missing file fails the import";
}

TEST_F(IoTemplateTest, ScriptWritesReadsAndDeletes)
{
    std::u16string dir = tmp.wide("");
    // One File object is opened twice, first to write and then to read. "hello" plus its newline
    // gives length 6, and result() gives 0, hence "6:0"; the two booleans follow.
    xusctest::RunResult r = run(
        u"<% declare File f %><% new f=File(\"" + dir + u"/out.txt\") %>"
        u"<% call f.open(File.OPEN_WRITE) %><% call f.writeln(\"hello\") %><% call f.close() %>"
        u"<% call f.open(File.OPEN_READ) %><% uint n = f.length() %><% uint r = f.result() %><% = n %>:<% = r %><% call f.close() %>"
        u"<% declare FileManager m = FileManager.defaultManager() %>"
        u"<% boolean made = m.createDirectory(\"" + dir + u"/d\") %>"
        u"<% boolean gone = m.delete(\"" + dir + u"/out.txt\") %>|<% = made %>|<% = gone %>");
    EXPECT_EQ(r.parseStatus, XU_OK) << xusctest::narrow(r.errorTag);
    EXPECT_EQ(r.status, XU_OK) << xusctest::narrow(r.errorTag);
    EXPECT_EQ(xusctest::narrow(r.output), "6:0|true|true");
    EXPECT_FALSE(tmp.exists("out.txt"));
    EXPECT_TRUE(tmp.exists("d"));
}

} // namespace
