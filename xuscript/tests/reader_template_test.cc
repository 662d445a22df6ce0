/*
 * reader_template_test.cc - the template reader: literal text and code
 * blocks, function bodies, the failures and the errorTag they leave,
 * imports through a file manager of the test, and allocation failures at
 * every step.
 */
#include "engine_fixture.h"
#include "interp_fixture.h"
#include "objects.h"
#include "reader.h"

#include <cstdint>
#include <map>
#include <string>

namespace {

using xusctest::EngineDirectTest;

constexpr XUStatus kOk = XU_OK;
// Used in two places: fileOpen stores it as the result for a path that is not in files(), and the
// failure table expects it from a package statement that names an unknown package.
constexpr XUStatus kNotThere = 0x803fc065;

// A null string becomes the text "<null>", so an absent errorTag shows up as a failed comparison
// instead of a crash. The length comes from len, not from a terminator.
std::u16string str(const XUString *s)
{
    return s == nullptr ? std::u16string(u"<null>")
                        : std::u16string(s->stg, static_cast<size_t>(s->len));
}

std::string show(const std::u16string &s) { return xutest::narrow(s); }

/* A compact picture of a list: "out:\"a\" ; call:f ; fn:g{out:1}". */
std::u16string describe(const ScriptStatement *s)
{
    std::u16string out;
    // A null list gives an empty picture, which is what the cases for "" and for a block of blanks
    // expect.
    for (; s != nullptr; s = s->next) {
        if (!out.empty())
            out += u" ; ";
        switch (s->kind) {
        case StmtOutput:
            out += u"out:" + str(s->payload.operand.operand);
            break;
        // Both kinds are read through payload.call, so the picture does not tell them apart.
        case StmtCall:
        case StmtNone:
            out += u"call:" + str(s->payload.call.target);
            break;
        // The body is pictured by the same function. The reader refuses a function inside a
        // function, so this goes one level deep for lists it made.
        case StmtFunction:
            out += u"fn:" + str(s->payload.definition->name) + u"{" +
                   describe(s->payload.definition->body) + u"}";
            break;
        case StmtSet:
            out += u"set:" + str(s->payload.set.target);
            break;
        case StmtDeclare:
        case StmtInt:
        case StmtString:
            out += u"decl:" + str(s->payload.declaration.name);
            break;
        case StmtIf:
            out += u"if:" + str(s->payload.condition.left);
            break;
        // Kinds without a case of their own appear as two decimal digits: 7 gives "k07" and 31
        // gives "k31". This holds for kinds below 100, and renumbering the kinds changes the
        // expected texts.
        default:
            out += u"k" + std::u16string(1, static_cast<char16_t>(u'0' + s->kind / 10)) +
                   std::u16string(1, static_cast<char16_t>(u'0' + s->kind % 10));
            break;
        }
    }
    return out;
}

/* ------------------------------------------------ files of the test */

/* Path -> UTF-8 content; a path mapped to "\x01unreadable" opens but fails
 * to read. */
std::map<std::u16string, std::string> &files()
{
    // Built on first use and shared by the tests of the process, which is why SetUp() empties it.
    static std::map<std::u16string, std::string> all;
    return all;
}

// Raised in managerFileAtPath and lowered in fileDestroy, so zero means that the file objects
// handed out have been destroyed.
int &liveFiles()
{
    static int count = 0;
    return count;
}

// object must stay the first member, because the engine's pointer to it is cast back to FakeFile.
// path is a pointer to a string made by hand, since the engine allocates the instance from a byte
// size and runs no C++ constructor.
struct FakeFile {
    XUScriptObject object;
    std::u16string *path;
    XUStatus lastResult;
};

FakeFile *asFile(XUScriptObject *o) { return reinterpret_cast<FakeFile *>(o); }

// Frees the C++ string, which the engine knows nothing of, and takes the file off the live count.
XUStatus fileDestroy(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *)
{
    delete asFile(o)->path;
    asFile(o)->path = nullptr;
    --liveFiles();
    return XU_OK;
}

// A path that is not there is no failed call: the method returns XU_OK and leaves the reason in
// lastResult. The reader has to ask "result" to learn of it, which is how missing.xus ends in
// SCRIPT_IMPORT_NOTFOUND.
XUStatus fileOpen(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *)
{
    FakeFile *f = asFile(o);
    f->lastResult = files().count(*f->path) != 0 ? XU_OK : kNotThere;
    return XU_OK;
}

XUStatus fileResult(XUScriptContext *, XUScriptObject *o, cVal *, int, cVal *result)
{
    result->uintValue = asFile(o)->lastResult;
    return XU_OK;
}

XUStatus fileRead(XUScriptContext *context, XUScriptObject *o, cVal *, int, cVal *result)
{
    FakeFile *f = asFile(o);
    result->objectValue = nullptr;
    // operator[] would add an empty file for an unknown path, so this counts on an open that found
    // the path first.
    std::string &bytes = files()[*f->path];
    // The failed read also returns XU_OK, with a null Data and the reason in lastResult; bad.xus
    // takes this way to SCRIPT_IMPORT_NOTREAD.
    if (bytes == "\x01unreadable") {
        f->lastResult = 0x80bfe80a;
        return XU_OK;
    }
    XUStatus status = XU_OK;
    XUScriptObject *data = dataWithBytes(context, bytes.data(), bytes.size(), TRUE, &status);
    if (data == nullptr)
        return status;
    // The reference made here goes to the autorelease list, so the caller gets the Data without
    // owning it.
    autorelObject(context, data);
    result->objectValue = data;
    return XU_OK;
}

XUScriptFunction fileRows[] = {
    {XUScriptDestructorName, u"()v", fileDestroy},
    {u"open", u"(u)v", fileOpen},
    {u"result", u"()u", fileResult},
    {u"read", u"()lxuscript.lang.Data;", fileRead},
};

// The 4 must match the number of entries in fileRows, and the size must cover the whole FakeFile,
// not just its object header.
XUScriptClass fakeFileClass = {
    u"FakeFile", nullptr, nullptr, 0, fileRows, 4, nullptr, 0, nullptr, 0,
    static_cast<int32_t>(sizeof(FakeFile)), u"FakeFile", nullptr,
};

// Makes a new file object on each call, even for a path that has no entry in files(); the absence
// shows when the file is opened.
XUStatus managerFileAtPath(XUScriptContext *context, XUScriptObject *, cVal *args, int,
                           cVal *result)
{
    const XUString *path = &reinterpret_cast<XUScriptString *>(args[0].objectValue)->string;
    XUStatus status = XU_OK;
    XUScriptObject *file = allocObject(context, &fakeFileClass, &status);
    // Returning here, before the count is raised, keeps liveFiles() right when the allocation
    // itself fails.
    if (file == nullptr)
        return status;
    // The path is copied because the file may outlive the String passed as argument.
    asFile(file)->path = new std::u16string(path->stg, static_cast<size_t>(path->len));
    ++liveFiles();
    autorelObject(context, file);
    result->objectValue = file;
    return XU_OK;
}

XUScriptFunction managerRows[] = {
    {u"fileAtPath", u"(lxuscript.lang.String;)lxuscript.lang.File;", managerFileAtPath},
};

// Instances are a bare XUScriptObject: the manager has no state of its own, as the contents lie in
// files().
XUScriptClass fakeManagerClass = {
    u"FakeManager", nullptr, nullptr, 0, managerRows, 1, nullptr, 0, nullptr, 0,
    static_cast<int32_t>(sizeof(XUScriptObject)), u"XUScriptObject", nullptr,
};

/* ------------------------------------------------------------- fixture */

class ReaderTemplateTest : public EngineDirectTest {
protected:
    void SetUp() override
    {
        EngineDirectTest::SetUp();
        files().clear();
        liveFiles() = 0;
    }

    void TearDown() override
    {
        // The statements go first, while the context they were read with is still there. The file
        // count is taken before the base teardown, so an import that leaves a file alive is seen
        // here.
        drop();
        EXPECT_EQ(liveFiles(), 0);
        EngineDirectTest::TearDown();
    }

    // May be called repeatedly: the pointer is reset, and engineFreeStatements is handed a null
    // list whenever nothing was read, as on the first read() of a test.
    void drop()
    {
        engineFreeStatements(context, list);
        list = nullptr;
    }

    // Reads the text into list, giving up the previous list first, and checks that a failure
    // leaves a null list.
    XUStatus read(const std::u16string &text)
    {
        drop();
        // The view below refers to these characters, so they are kept in a member for as long as
        // the list is held.
        source = text;
        XUString view;
        context->xustring->stringInitStatic(context->xustring, &view, context->pool,
                                            source.empty() ? nullptr : source.data(),
                                            static_cast<XUStrSize>(source.size()));
        // A pointer that is neither null nor valid: the reader must write the list itself, and a
        // failure that left it untouched would show in the check below.
        list = reinterpret_cast<ScriptStatement *>(1);
        XUStatus status = engineParseTemplate(context, &view, &list);
        if (status != kOk) {
            EXPECT_EQ(list, nullptr) << show(text);
        }
        return status;
    }

    void setTag(const char16_t *text)
    {
        // The old tag is destroyed first; overwriting the pointer would lose its memory and upset
        // the block counts.
        clearTag();
        context->errorTag =
            context->xustring->stringCreate(context->xustring, context->pool, text, -1, TRUE);
    }

    void clearTag()
    {
        if (context->errorTag != nullptr)
            context->xustring->stringDestroy(context->errorTag);
        context->errorTag = nullptr;
    }

    std::u16string tag() const { return str(context->errorTag); }

    void useFakeFiles()
    {
        XUStatus status = XU_OK;
        XUScriptObject *manager = allocObject(context, &fakeManagerClass, &status);
        ASSERT_NE(manager, nullptr);
        context->setFileManager(context, manager);
        // Gives up the reference from allocObject once the context has the manager, so the context
        // is left as its holder.
        releaseObject(context, manager);
    }

    // The pool's container count serves as the leak measure: tests take it before and after a step
    // and expect the same number.
    size_t blocks()
    {
        XU_POOL_INFO_S info{};
        context->pool->poolGetInfo(context->pool, &info);
        return info.containers;
    }

    ScriptStatement *list = nullptr;
    std::u16string source;
};

/* ------------------------------------------------- literal text and code */

TEST_F(ReaderTemplateTest, LiteralTextAndStatementsInSourceOrder)
{
    struct Case {
        const char16_t *source;
        const char16_t *statements;
    };
    // "%;" parts statements inside a block but is plain text outside one. prototype, class and
    // static leave no statement behind, while comment does, as k07.
    const Case cases[] = {
        {u"Hello <% = \"World\" %>!", u"out:\"Hello \" ; out:\"World\" ; out:\"!\""},
        {u"a <% b() %; c() %> d", u"out:\"a \" ; call:b ; call:c ; out:\" d\""},
        {u"x<%%>y<% \t\n %>z", u"out:\"x\" ; out:\"y\" ; out:\"z\""},
        {u"<%  %>", u""},
        {u"", u""},
        {u"a %> b %; c \\n \"q\"", u"out:\"a %> b %; c \\n \"q\"\""},
        {u"<%\n  set x = 1\n%>", u"set:x"},
        {u"<% prototype int f( int a ) %;class Foo %; static x %>", u""},
        {u"<% comment anything at all %; global int n = 2 %>", u"k07 ; decl:n"},
        {u"<% unsigned a %; uint b %>", u"k31 ; k31"},
        {u"<% do %; done %; don %; do while x %>", u"k12 ; k20 ; k20 ; k19"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(read(c.source), kOk) << show(c.source);
        EXPECT_EQ(describe(list), c.statements) << show(c.source);
        drop();
    }
}

TEST_F(ReaderTemplateTest, FunctionBodiesHoldTheirStatementsAndText)
{
    ASSERT_EQ(read(u"<% function void f() %>body<% = 1 %><% endfunction now %>after"
                   u"<% function int g( int a ) %;return a %;endfunction %>"),
              kOk);
    // Text between the function's blocks belongs to its body, and words after endfunction are
    // ignored. In g one block holds the return and the endfunction, so the body is the single k26.
    EXPECT_EQ(describe(list), u"fn:f{out:\"body\" ; out:1} ; out:\"after\" ; fn:g{k26}");
    const FunctionDefinition *g = list->next->next->payload.definition;
    EXPECT_EQ(str(g->signature), u"(i)i");
    // With one statement in the body, its head and its tail are the same node.
    EXPECT_EQ(g->bodyTail, g->body);
}

/* ------------------------------------------------------------- failures */

TEST_F(ReaderTemplateTest, FailuresNameTheStatementAndFreeWhatWasRead)
{
    struct Case {
        const char16_t *source;
        XUStatus status;
        const char16_t *tag; /* nullptr: left as it was */
    };
    // Blanks around a statement are cut from the tag, blanks inside it stay, as in "set  x". The
    // long row has 41 units after "<"; the tag keeps 40 of them, the % and 39 digits, and adds "
    // ...".
    const Case cases[] = {
        {u"ok <% x = 1 %> more", SCRIPT_PARSE_BADTAG, u"x = 1"},
        {u"<% = 1 %>text<%   set  x  %>", SCRIPT_PARSE_BADTAG, u"set  x"},
        {u"<% if x ~ 1 %>", SCRIPT_UNKNOWN_COMPARISON, u"if x ~ 1"},
        {u"<% else x %>", SCRIPT_PARSE_BADTAG, u"else x"},
        {u"<% integer x %>", SCRIPT_PARSE_BADTAG, u"integer x"},
        {u"<% function f %>", SCRIPT_PARSE_BADTAG, u"function f"},
        {u"<% function void f() %>a<% function void g() %>", SCRIPT_NESTED_FUNCTION,
         u"function void g()"},
        {u"text<% endfunction %>", SCRIPT_UNMATCHED_ENDFN, nullptr},
        {u"<% function void f() %>body", SCRIPT_FN_NOEND, nullptr},
        {u"a <% x() %;", SCRIPT_PARSE_NOTAGEND, nullptr},
        {u"a <% x()", SCRIPT_PARSE_NOTAGEND, u"% x()"},
        {u"<%0123456789012345678901234567890123456789", SCRIPT_PARSE_NOTAGEND,
         u"%012345678901234567890123456789012345678 ..."},
        {u"<% package no.such.pkgx %>", kNotThere, u"package no.such.pkgx"},
    };
    for (const Case &c : cases) {
        setTag(u"before");
        // This count includes the "before" tag. After the read the tag is replaced by the same
        // text, so its own memory cancels out and a difference comes from what the read left over.
        const size_t before = blocks();
        EXPECT_EQ(read(c.source), c.status) << show(c.source);
        EXPECT_EQ(tag(), c.tag != nullptr ? c.tag : u"before") << show(c.source);
        clearTag();
        setTag(u"before");
        EXPECT_EQ(blocks(), before) << "left over after " << show(c.source);
    }
    clearTag();
}

TEST_F(ReaderTemplateTest, PackagesAreDeclaredWhileReading)
{
    // Nothing is run here, so the success comes from the reading alone.
    ASSERT_EQ(read(u"<% package xuscript.lang %>"), kOk);
    EXPECT_EQ(list->kind, StmtPackage);
    EXPECT_EQ(str(list->payload.text), u"xuscript.lang");
}

/* --------------------------------------------------------------- imports */

TEST_F(ReaderTemplateTest, ImportsAppendTheFilesStatements)
{
    useFakeFiles();
    files()[u"lib.xus"] = "lib <% = x %>";
    files()[u"empty.xus"] = " \n ";
    files()[u"blank.xus"] = "";
    files()[u"caf\u00e9.xus"] = "\xc3\xa9t\xc3\xa9";

    // Quoted or not, the path names the same file, and importing it twice adds its statements
    // twice.
    ASSERT_EQ(read(u"a<% import lib.xus %>b<% import \"lib.xus\" %>"), kOk);
    EXPECT_EQ(describe(list),
              u"out:\"a\" ; out:\"lib \" ; out:x ; out:\"b\" ; out:\"lib \" ; out:x");

    /* Blank text is still output; an empty file adds nothing. */
    ASSERT_EQ(read(u"<% import empty.xus %><% import blank.xus %>"), kOk);
    EXPECT_EQ(describe(list), u"out:\" \n \"");

    // The file's bytes are UTF-8: C3 A9, t, C3 A9 become three units.
    ASSERT_EQ(read(u"<% import \"caf\u00e9.xus\" %>"), kOk);
    EXPECT_EQ(describe(list), u"out:\"\u00e9t\u00e9\"");

    /* Inside a function the imported statements still go to the main list. */
    ASSERT_EQ(read(u"<% function void f() %>x<% import lib.xus %><% endfunction %>"), kOk);
    EXPECT_EQ(describe(list), u"fn:f{out:\"x\"} ; out:\"lib \" ; out:x");
}

TEST_F(ReaderTemplateTest, ImportFailuresArePrefixedWithThePath)
{
    useFakeFiles();
    files()[u"a.xus"] = "<% import b.xus %>";
    files()[u"b.xus"] = "fine<% set x %>";
    files()[u"bad.xus"] = "\x01unreadable";
    files()[u"self.xus"] = "<% import self.xus %>";
    files()[u"latin.xus"] = "caf\xe9";

    struct Case {
        const char16_t *source;
        XUStatus status;
        const char16_t *tag;
    };
    // The import of a.xus fails inside b.xus, so the paths come outermost first, followed by the
    // statement that failed. The lone byte E9 in latin.xus is not valid UTF-8, which ends in
    // SCRIPT_THROW.
    const Case cases[] = {
        {u"<% import \"a.xus\" %>", SCRIPT_PARSE_BADTAG, u"\"a.xus: b.xus: set x"},
        {u"<% import missing.xus %>", SCRIPT_IMPORT_NOTFOUND, u"import missing.xus"},
        {u"<% import bad.xus %>", SCRIPT_IMPORT_NOTREAD, u"import bad.xus"},
        {u"<% import \" %>", SCRIPT_IMPORT_NOTFOUND, u"import \""},
        {u"<% import latin.xus %>", SCRIPT_THROW, u"import latin.xus"},
    };
    for (const Case &c : cases) {
        setTag(u"before");
        EXPECT_EQ(read(c.source), c.status) << show(c.source);
        EXPECT_EQ(tag(), c.tag) << show(c.source);
    }

    /* A file that imports itself stops at the depth limit; every level
     * names its path. */
    EXPECT_EQ(read(u"<% import self.xus %>"), SCRIPT_IMPORT_NOTREAD);
    std::u16string chain;
    // One prefix for each level that was entered, then the import statement refused at the limit.
    for (int i = 0; i < XUSC_MAX_IMPORT_DEPTH; ++i)
        chain += u"self.xus: ";
    EXPECT_EQ(tag(), chain + u"import self.xus");
    clearTag();
}

TEST_F(ReaderTemplateTest, ImportsNestExactly32Deep)
{
    useFakeFiles();
    /* level1.xus imports level2.xus ... up to the last, which is text. */
    auto chain = [this](int levels) {
        files().clear();
        for (int i = 1; i < levels; ++i)
            files()[u"level" + xutest::wide(std::to_string(i)) + u".xus"] =
                "<% import level" + std::to_string(i + 1) + ".xus %>";
        files()[u"level" + xutest::wide(std::to_string(levels)) + u".xus"] = "end";
    };
    // The 32nd file is still read; with 33, level32.xus holds the import that is refused.
    chain(32);
    EXPECT_EQ(read(u"<% import level1.xus %>"), kOk) << show(tag());
    chain(33);
    EXPECT_EQ(read(u"<% import level1.xus %>"), SCRIPT_IMPORT_NOTREAD);
    // "import level33.xus" has 18 units, so this says that the tag ends with it.
    EXPECT_EQ(tag().rfind(u"import level33.xus"), tag().size() - 18) << show(tag());
    clearTag();
}

TEST_F(ReaderTemplateTest, ImportedFunctionsCanBeCalled)
{
    useFakeFiles();
    files()[u"lib.xus"] =
        "<% function String hello( String who ) %>Hi <% return who %><% endfunction %>";
    xusctest::RunResult r =
        xusctest::runTemplate(context, u"<% import \"lib.xus\" %>[<% = hello(\"Ann\") %>]");
    EXPECT_EQ(r.parseStatus, kOk) << show(r.errorTag);
    EXPECT_EQ(r.status, kOk) << show(r.errorTag);
    // "Hi " is output while the call runs and "Ann" is its returned value, so the text comes
    // first.
    EXPECT_EQ(r.output, u"[Hi Ann]");
}

TEST_F(ReaderTemplateTest, ImportWithoutFileClassesFailsClearly)
{
    /* The default manager class must exist and answer "defaultManager". */
    ASSERT_EQ(context->setFileManagerClassName(context, u"no.such.Manager"), kOk);
    XUStatus status = read(u"<% import x.xus %>");
    EXPECT_NE(status, kOk);
    EXPECT_EQ(tag(), u"import x.xus");
    clearTag();
}

/* Arbitrary mixes of delimiters, keywords, quotes, escapes and brackets
 * are read or refused, never more. */
TEST_F(ReaderTemplateTest, ScrambledTemplatesAreReadOrRefused)
{
    static const char16_t *const pieces[] = {
        u"<%", u"%>", u"%;", u" ", u"\t", u"\n", u"\"", u"'", u"\\", u"(", u")", u",",
        u"=", u"==", u"<", u"-", u"+", u"^", u"x", u"1", u".", u"= ", u"set ", u"if ",
        u"do while ", u"done", u"new ", u"declare ", u"string ", u"int ", u"function ",
        u"endfunction", u"return ", u"catch ", u"while ", u"call ", u"import ", u"(int)",
        u"f(", u"void ", u"String ", u"global ", u"elseif ", u"abort ", u"package ",
    };
    const size_t count = sizeof(pieces) / sizeof(pieces[0]);
    const size_t baseline = blocks();
    // A fixed seed gives the same templates on each run, so a failing text can be met again.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The low bits of such a generator repeat with short periods, so they are shifted out
        // before the remainder is taken.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const uint32_t length = next() % 24;
        for (uint32_t i = 0; i < length; ++i)
            text += pieces[next() % count];
        XUStatus status = read(text);
        if (status == kOk)
            drop();
        clearTag();
        // Stops at the first difference, since a block left over would make the later rounds fail
        // against the same baseline.
        ASSERT_EQ(blocks(), baseline) << show(text);
    }
}

/* ---------------------------------------------------- allocation failures */

/* A pool that fails its n-th allocation and hands everything else to the
 * context's own pool. */
struct FailingPool {
    // Must stay first: the engine sees a pointer to pub, and of() casts it back to the whole
    // struct.
    XU_POOL_S pub;
    XUPoolh real;
    long countdown;

    static FailingPool *of(XUPoolh h) { return reinterpret_cast<FailingPool *>(h); }
    // Fails once: a countdown of 2 lets two requests pass, fails the third and then runs on below
    // zero. Started at -1, it does not fail.
    bool failNow() { return countdown-- == 0; }

    // Calls go on with the real pool as their handle, so blocks belong to it and can be freed
    // after context->pool is put back.
    static XUMemPtr alloc(XUPoolh h, XUMemSize size, XUFlags flags)
    {
        FailingPool *p = of(h);
        return p->failNow() ? nullptr : p->real->memAlloc(p->real, size, flags);
    }
    static XUMemPtr realloc(XUPoolh h, XUMemPtr block, XUMemSize size, XUFlags flags)
    {
        FailingPool *p = of(h);
        return p->failNow() ? nullptr : p->real->memRealloc(p->real, block, size, flags);
    }
    static XUStatus release(XUPoolh h, XUMemPtr block)
    {
        return of(h)->real->memFree(of(h)->real, block);
    }
    static XUStatus info(XUPoolh h, XU_POOL_INFO_S *out)
    {
        return of(h)->real->poolGetInfo(of(h)->real, out);
    }
    static const char *name(XUPoolh h) { return of(h)->real->poolName(of(h)->real); }
    // Stands in for destroy and reset, because the real pool is borrowed and must survive this
    // wrapper.
    static XUStatus refuse(XUPoolh) { return XU_ARGERROR; }
    static XUStatus growth(XUPoolh, XUMemSize) { return XU_OK; }

    explicit FailingPool(XUPoolh pool) : pub(*pool), real(pool), countdown(-1)
    {
        pub.poolDestroy = refuse;
        pub.memAlloc = alloc;
        pub.memFree = release;
        pub.memRealloc = realloc;
        pub.poolGetInfo = info;
        pub.poolReset = refuse;
        pub.poolName = name;
        pub.poolSetGrowth = growth;
    }
};

TEST_F(ReaderTemplateTest, EveryAllocationFailureLeavesNothingBehind)
{
    useFakeFiles();
    files()[u"part.xus"] = "<% int k = 3 %>part";
    // Mixes calls, constructors, operators, casts, a function, a package and an import, so that
    // allocations of many kinds come up for failing.
    const std::u16string text =
        u"Head <% declare Foo f = Foo.make(1, \"a,b\") %; new o=Bar(2) %;"
        u" set t = 1+2+3+4+5+6+\"x\\n\"+7 %; if s.equals(\"q\") == (int) 1 %>x"
        u"<% function String g( int a, String b ) %>in<% return \"r\\t\" %;endfunction %>"
        u"<% r = g(1, \"two\") %; catch e %; package xuscript.lang %; import part.xus %>tail";

    /* Warm up whatever the engine makes once. */
    ASSERT_EQ(read(text), kOk);
    const std::u16string expected = describe(list);
    drop();
    const size_t baseline = blocks();

    FailingPool failing(context->pool);
    XUPoolh real = context->pool;
    XUStatus status = XU_NOMEM;
    long n = 0;
    // Fails allocation 0, then 1, and so on until a read gets through. At that point the countdown
    // was not reached, and n is the number of requests a full read makes.
    for (; n < 2000 && status != kOk; ++n) {
        failing.countdown = n;
        // The failing pool is in place during the read alone; tags and counts are handled with the
        // real one.
        context->pool = &failing.pub;
        status = read(text);
        context->pool = real;
        if (status == kOk)
            break;
        clearTag();
        EXPECT_EQ(blocks(), baseline) << "after failing allocation " << n;
        EXPECT_EQ(liveFiles(), 0) << "after failing allocation " << n;
    }
    ASSERT_EQ(status, kOk) << "never succeeded";
    // Shows that the loop met real failures and did not succeed at once.
    EXPECT_GT(n, 20);
    EXPECT_EQ(describe(list), expected);
    drop();
    clearTag();
    EXPECT_EQ(blocks(), baseline);
}

} // namespace
