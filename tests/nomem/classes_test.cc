/*
 * classes_test.cc - the script classes and the engine with the standard
 * library's allocations failing one after the other: each call answers
 * XU_NOMEM (or, where the class turns failures into its own answer, that
 * answer), keeps nothing it made, and leaves its object as it was; the run
 * that needs no refused allocation then does the whole job.
 */
#include "classes_fixture.h"
#include "../classes/collections/dictionary.h"
#include "temp_dir.h"
#include "xunomem.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace classtest;
using xutest::eachAllocationFails;

// Runs script methods, a whole template and a package-name lookup while allocations are refused
// one at a time, and checks what each refusal leaves behind. Receivers and arguments are built
// first; then the first callback of eachAllocationFails repeats the operation and the second
// inspects the state after a refused run. Both share the test's local variables by reference, and
// once the helper returns, those variables hold the outcome of the final, complete run. Receivers
// are reused from run to run, so damage done by one refused attempt would show up in the later
// ones.
class NoMemClassesTest : public ClassesTest {
protected:
    /* The engine's lookup and call, with cells prepared before the run:
     * nothing here allocates through the standard library. */
    XUStatus rawCall(XUScriptObject *object, const char16_t *method, const char16_t *signature,
                     cVal *args, int count, cVal *result)
    {
        // An instance call passes the object and no class name; rawStatic does the reverse. The
        // signature string takes part in the lookup, so it must be spelled exactly, return type
        // included.
        return context->scriptEngine.findAndCall(context, method, signature, nullptr, object, args,
                                                 count, result);
    }
    XUStatus rawStatic(const char16_t *className, const char16_t *method, const char16_t *signature,
                       cVal *args, int count, cVal *result)
    {
        return context->scriptEngine.findAndCall(context, method, signature, className, nullptr,
                                                 args, count, result);
    }
    XUScriptObject *newOf(int classIndex)
    {
        XUStatus status = XU_OK;
        XUScriptObject *o =
            newObject(context, langClass(classIndex), nullptr, 0, u"()v", TRUE, &status);
        // A failed construction is only recorded, and the pointer is still returned, so the
        // calling test carries on with whatever newObject gave.
        EXPECT_EQ(status, XU_OK);
        return o;
    }
    static std::vector<XUScriptInteger> ints(XUScriptObject *a)
    {
        // The casts are unchecked: the object must be an array whose cells are XUScriptInteger.
        // The vector is a copy, so a later change to the array does not alter it.
        auto *array = reinterpret_cast<XUScriptObjectArray *>(a);
        auto *cells = static_cast<XUScriptInteger *>(array->theArray);
        return std::vector<XUScriptInteger>(cells, cells + array->count);
    }
};

TEST_F(NoMemClassesTest, ArrayInsertOfAnArray)
{
    XUScriptObject *target = newOf(XUSC_CLASS_VALUEARRAY);
    XUScriptObject *source = newOf(XUSC_CLASS_VALUEARRAY);
    for (XUScriptInteger v : {1, 2, 3})
        ASSERT_EQ(call(target, u"add", u"(i)v", {I(v)}), XU_OK);
    for (XUScriptInteger v : {7, 8})
        ASSERT_EQ(call(source, u"add", u"(i)v", {I(v)}), XU_OK);
    // The second argument is the insert position: putting 7, 8 at index 1 of 1, 2, 3 moves 2 and 3
    // up by two cells and gives 1, 7, 8, 2, 3.
    cVal args[2] = {O(source), U(1)};
    cVal result{};
    XUStatus status = XU_OK;
    long failures = eachAllocationFails(
        [&] {
            status =
                rawCall(target, u"insert", u"(lxuscript.lang.ValueArray;u)v", args, 2, &result);
        },
        [&](long) {
            EXPECT_EQ(status, XU_NOMEM);
            // The same target serves every attempt, so a half-done insert would not only fail here
            // but also spoil the final result.
            EXPECT_EQ(ints(target), (std::vector<XUScriptInteger>{1, 2, 3})) << "unchanged";
        });
    // Without at least one refusal the checks in the second callback would never have run, and the
    // test would prove nothing.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(ints(target), (std::vector<XUScriptInteger>{1, 7, 8, 2, 3}));
}

TEST_F(NoMemClassesTest, DictionaryKeysAndObjects)
{
    XUScriptObject *d = newOf(XUSC_CLASS_DICTIONARY);
    for (const char16_t *key : {u"alpha", u"beta", u"gamma"})
        ASSERT_EQ(call(d, u"setObject", u"(lxuscript.lang.String;lxuscript.lang.Object;)v",
                       {O(string(key)), O(string(key))}),
                  XU_OK);
    // The two "keys" rows differ only in the return type within the signature, which is what
    // selects the enumeration or the array form.
    const struct {
        const char16_t *method;
        const char16_t *signature;
    } rows[] = {
        {u"keys", u"()lxuscript.lang.ObjectEnumeration;"},
        {u"keys", u"()lxuscript.lang.ObjectArray;"},
        {u"objects", u"()lxuscript.lang.ObjectEnumeration;"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(xutest::narrow(row.signature));
        cVal result{};
        XUStatus status = XU_OK;
        size_t blocks = 0;
        long failures = eachAllocationFails(
            [&] {
                // The count is taken anew before each attempt, so the comparison afterwards covers
                // that attempt alone. Clearing the result likewise keeps an earlier pointer from
                // being mistaken for this run's.
                blocks = xuKernelLiveBlocks(h);
                result.objectValue = nullptr;
                status = rawCall(d, row.method, row.signature, nullptr, 0, &result);
            },
            [&](long) {
                EXPECT_EQ(status, XU_NOMEM);
                EXPECT_EQ(result.objectValue, nullptr);
                EXPECT_EQ(xuKernelLiveBlocks(h), blocks) << "nothing kept";
            });
        EXPECT_GT(failures, 0);
        EXPECT_EQ(status, XU_OK);
        EXPECT_NE(result.objectValue, nullptr);
    }
    // Listing keys and objects must leave the three entries in place, through the refused runs as
    // well as the complete ones.
    EXPECT_EQ(reinterpret_cast<XUScriptDictionary *>(d)->count, 3u);
}

TEST_F(NoMemClassesTest, FileManagerDeleteOfATree)
{
    xusctest::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The tree has a file at the top and one in a subdirectory, so the delete has to descend
    // before it can finish.
    std::filesystem::create_directories(dir.at("tree/sub"));
    std::ofstream(dir.at("tree/a")) << "a";
    std::ofstream(dir.at("tree/sub/b")) << "b";
    cVal none{};
    cVal made{};
    ASSERT_EQ(rawStatic(u"FileManager", u"defaultManager", u"()lxuscript.lang.FileManager;", &none,
                        0, &made),
              XU_OK);
    XUScriptObject *manager = made.objectValue;
    ASSERT_NE(manager, nullptr);
    cVal args[1] = {O(string(dir.wide("tree")))};
    cVal result{};
    XUStatus status = XU_OK;
    long failures = eachAllocationFails(
        [&] {
            // Clears the result cell so that the final check of boolValue sees what the last run
            // wrote.
            result.uintValue = 0;
            status = rawCall(manager, u"delete", u"(lxuscript.lang.String;)b", args, 1, &result);
        },
        [&](long n) {
            EXPECT_EQ(status, XU_NOMEM) << "allocation " << n;
            // Only the first refusal is held to leaving the tree whole. A later one may strike
            // after some entries are gone, and the next attempt then starts from what remains and
            // must still succeed.
            if (n == 0) {
                EXPECT_TRUE(std::filesystem::exists(dir.at("tree/sub/b"))) << "nothing gone";
            }
        });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(result.boolValue, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.at("tree/sub/b")));
    EXPECT_FALSE(std::filesystem::exists(dir.at("tree/a")));
}

/* The XML classes over the XML stand-in: a document read while texts
 * cannot be kept fails whole. */
TEST_F(NoMemClassesTest, XmlDocumentRead)
{
    // The attribute value and the character data are long, so that keeping them takes allocations
    // that can be refused.
    cVal args[1] = {O(string(u"<?xml version=\"1.0\"?><r a=\"first attribute value\" b=\"2\">"
                             u"<x>some character data that needs room</x><y/></r>"))};
    cVal result{};
    XUStatus status = XU_OK;
    size_t blocks = 0;
    long failures = eachAllocationFails(
        [&] {
            blocks = xuKernelLiveBlocks(h);
            result.objectValue = nullptr;
            status =
                rawStatic(u"XMLDocument", u"read",
                          u"(lxuscript.lang.String;)lxuscript.lang.XMLDocument;", args, 1, &result);
        },
        [&](long n) {
            // The class may turn a refusal into an answer of its own, so any status but success is
            // accepted, as long as no document is handed out.
            EXPECT_NE(status, XU_OK) << "allocation " << n;
            EXPECT_EQ(result.objectValue, nullptr);
            /* The first load of the XML stand-in stays loaded. */
            if (n > 0) {
                EXPECT_EQ(xuKernelLiveBlocks(h), blocks) << "allocation " << n;
            }
        });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    EXPECT_NE(result.objectValue, nullptr);
}

/* The engine's own standard containers: expressions, function headers,
 * escapes in literals, constructors, a package name from a path. A
 * template run either succeeds or stops with XU_NOMEM. */
TEST_F(NoMemClassesTest, TemplateRuns)
{
    // The expected 21 relies on operators being applied from left to right: 1 + 2 is 3, times 3 is
    // 9, minus 4 is 5, plus 5 is 10, and twice(10, 1) gives 10 * 2 + 1 = 21. With multiplication
    // first, a would be 8 and the output 17. The string literal reaches the template with its
    // backslashes, so the engine itself has to turn them into a quote and a tab.
    static const XUChar source[] =
        u"<% function int twice( int n, int m ) %><% int r = 0 %><% set r = n * 2 + m %>"
        u"<% return r %><% endfunction %>"
        u"<% int a = 0 %><% set a = 1 + 2 * 3 - 4 + 5 %><% a = twice(a, 1) %>"
        u"<% string s = \"a\\\"b\\tc\" %><% declare Dictionary d %><% new d=Dictionary() %>"
        u"<% = a %><% = s %>";
    XUString sourceText;
    strings()->stringInitStatic(strings(), &sourceText, nullptr, source, -1);
    XUStatus status = XU_OK;
    XUChar out[64];
    size_t outUnits = 0;
    long failures = eachAllocationFails(
        [&] {
            // A refused run may already have produced some output, which must not stay in front of
            // the next run's.
            outUnits = 0;
            ScriptStatement *list = nullptr;
            status = context->parseTemplate(context, &sourceText, &list);
            // When the parse fails no run has begun, so endRun and freeStatements are both
            // skipped.
            if (status != XU_OK)
                return;
            status = context->beginRun(context, list);
            while (status == XU_OK) {
                XUString *piece = nullptr;
                status = context->runStatements(context, &piece);
                // A null piece ends the run whether the status is success or failure. A piece that
                // arrives together with an error is still copied and destroyed before the loop
                // condition stops.
                if (piece == nullptr)
                    break;
                // Output beyond the 64 units of the buffer is dropped instead of written past its
                // end; the expected text needs 7.
                for (XUStrSize i = 0; i < piece->len && outUnits < 64; ++i)
                    out[outUnits++] = piece->stg[i];
                piece->extHandle->stringDestroy(piece);
            }
            // Reached after beginRun whatever it answered, and before the statement list that the
            // run was given is freed.
            context->endRun(context);
            context->freeStatements(context, list);
        },
        [&](long n) { EXPECT_TRUE(status == XU_OK || status == XU_NOMEM) << std::hex << status; });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(std::u16string(out, outUnits), u"21a\"b\tc");

    XUString path;
    strings()->stringInitStatic(strings(), &path, nullptr, u"/opt/application/main.xs", -1);
    XUString *name = nullptr;
    // The name is not cleared between attempts: it starts null, and the check after each refusal
    // requires that it has stayed so.
    failures = eachAllocationFails(
        [&] { status = engine->localPackageNameForPath(engine, &path, FALSE, &name); },
        [&](long) {
            EXPECT_EQ(status, XU_NOMEM);
            EXPECT_EQ(name, nullptr);
        });
    EXPECT_GT(failures, 0);
    ASSERT_EQ(status, XU_OK);
    // The path is turned around part by part, with the extension split off as a part of its own:
    // /opt/application/main.xs gives xs, main, application, opt, and then the closing "local".
    EXPECT_EQ(text(name), u"xs.main.application.opt.local");
    name->hdr.release(name);
}

} // namespace
