// The C text the code generator writes, through the context's compileScript
// slot: the module of an empty script, golden fragments of the statement
// forms, the failures a script meets at compile time, and script text that
// must stay inside its C comment or literal.
#include "codegen_fixture.h"
#include "ctokens.h"
#include "tables.h"

#include <string>

namespace {

using xusctest::CodegenTest;
using xusctest::CompileOptions;
using xusctest::CompileResult;
using xutest::narrow;

/* Whether the module holds the fragment; the module in the message when not. */
::testing::AssertionResult holds(const CompileResult &r, const std::u16string &fragment)
{
    // An exact search in which spaces and line breaks count. A fragment of several lines therefore
    // also proves that those lines follow each other directly.
    if (r.module.find(fragment) != std::u16string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing:\n" << narrow(fragment) << "\nin:\n"
                                         << narrow(r.module);
}

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

using CodegenTextTest = CodegenTest;

TEST_F(CodegenTextTest, EmptyScriptModule)
{
    // An empty script shows the fixed frame of a module, the parts that are written whatever the
    // script holds.
    CompileResult r = compile(u"");
    ASSERT_EQ(r.status, XU_OK);
    // Searching backwards from position 0 tests that the module starts with these includes, in
    // this order.
    EXPECT_EQ(r.module.rfind(u"#include <stdio.h>\n#include \"xu.h\"\n#include \"xum.h\"\n"
                             u"#include \"log4qel.h\"\n#include \"xuscript.h\"\n"
                             u"#include \"xuscengine.h\"\n#include \"xuscpkg.h\"\n",
                             0),
              0u);
    // A script without globals gets no structure for them.
    EXPECT_EQ(r.module.find(u"ScriptGlobals;"), std::u16string::npos);
    // Without local packages the lookup gives NULL but leaves XU_OK in the result, so finding
    // nothing does not count as a failure.
    EXPECT_TRUE(holds(r, u"static XUScriptPackage *get_pkg_xuscript_dlocal( XUExtensionh xuscript,XUStatus *result )\n"
                         u"{\n    *result=XU_OK;return NULL;\n}\n"));
    // The argument array has one element even though the script makes no call. The error tag is
    // set only if none is there yet, so the tag of an inner failure is not overwritten on the way
    // out.
    EXPECT_TRUE(holds(r, u"XUStatus _scriptMain( XUScriptContext *context,void *stderrHandle )\n"
                         u"{\n"
                         u"    XUChar *tag=XUTEXT(\"start function\");\n"
                         u"    XUStatus result;\n"
                         u"cVal callArgs[1];\n"
                         u"    result=XU_OK;\n"
                         u"main_releaseVariables:\n"
                         u"if ( result!=XU_OK && context->errorTag==NULL )\n"
                         u"    setErrorTag( context,NULL,tag );\n"
                         u"return result;\n"
                         u"}\n"));
    EXPECT_TRUE(holds(r, u"*getLocalPackage=NULL; *localPackageName=NULL;\n"));
    // The factory carries the module name of the options, here the default mymod.
    EXPECT_TRUE(holds(r, u"XUExtensionh mymod( XUHndlp handle,XUJnlh journal )\n"));

    // Without a module name the body is written and the tail is not.
    CompileOptions unnamed;
    // A null module name is reported as a failure, but only after the body is written, so the
    // result holds both an error status and module text.
    unnamed.moduleName = nullptr;
    r = compile(u"", unnamed);
    // The cast gives the status the unsigned type of the literal, whose top bit is set.
    EXPECT_EQ(static_cast<uint32_t>(r.status), 0x803fc26au);
    EXPECT_TRUE(holds(r, u"return result;\n}\n"));
    // The factory's parameter list appears nowhere, so no factory was written under some other
    // name either.
    EXPECT_EQ(r.module.find(u"( XUHndlp handle,XUJnlh journal )"), std::u16string::npos);
}

/* A script and a fragment of its module, in golden form. */
struct Golden {
    // Names the case in failure messages; it plays no part in the checks.
    const char *what;
    std::u16string script;
    // Text that must occur somewhere in the module, not the whole module, so a change elsewhere in
    // the generated frame leaves the case valid.
    std::u16string fragment;
    // The default lets the script cases leave this out. Only the package case at the end of the
    // table sets it, to 3.
    int64_t compileType = 1;
};

TEST_F(CodegenTextTest, GoldenFragments)
{
    // Long enough for two full output pieces and a rest: 200 = 80 + 80 + 40. The abort case uses
    // 198 of the letters, which with the word abort, a space and two quotes makes 206 units, cut
    // into 81, 81 and 44.
    const std::u16string long200 = repeat(u'a', 200);
    // Lengths in the fragments count script units, not the characters of the escapes: the first
    // case has 10 units though its C literal is longer. A numeric escape is closed before "a",
    // which C would read as another hex digit, but not before "z". Operators have no precedence,
    // so 1 + 2 * 3 is (1 + 2) * 3 = 9. Sums and products go through unsigned types, so that
    // overflow wraps instead of being undefined. A divisor of -1 becomes a negation, because
    // dividing the smallest int by -1 would overflow.
    const Golden cases[] = {
        {"escapes in a literal", u"q\"b\\t\tn\nr\r",
         u"XUTEXT(\"q\\\"b\\\\t\\tn\\nr\\r\"),10,context->outputInfo );\n"},
        {"non-ASCII units as numeric escapes, closed before a hex digit", u"\u00e9a\u20acz",
         u"XUTEXT(\"\\xe9\" \"a\\x20acz\"),4"},
        {"no trigraph forms in a literal", u"?" u"?/", u"XUTEXT(\"?\\?/\")"},
        {"an output literal of 200 units in calls of 80, 80 and 40", long200,
         u"XUTEXT(\"" + repeat(u'a', 80) + u"\"),80,context->outputInfo );\n"
         u"if ( result!=XU_OK ) goto main_releaseVariables;\n"
         u"result=(*(context->outputVector))( context,XUTEXT(\"" + repeat(u'a', 80) +
         u"\"),80,context->outputInfo );\n"
         u"if ( result!=XU_OK ) goto main_releaseVariables;\n"
         u"result=(*(context->outputVector))( context,XUTEXT(\"" + repeat(u'a', 40) + u"\"),40,"},
        {"an output piece never ends inside a surrogate pair",
         repeat(u'x', 79) + u"\U0001F600" + repeat(u'y', 10),
         u"XUTEXT(\"" + repeat(u'x', 79) + u"\"),79,context->outputInfo );\n"},
        {"nor does an output string's piece",
         u"<%= \"" + repeat(u'x', 79) + u"\U0001F600" + repeat(u'y', 10) + u"\" %>",
         u"XUTEXT(\"" + repeat(u'x', 79) + u"\"),79,context->outputInfo );\n"},
        {"a statement tag of 206 units in literals of 81, 81 and 44",
         u"<% abort \"" + long200.substr(0, 198) + u"\" %>",
         u"tag=XUTEXT(\"abort \\\"" + repeat(u'a', 74) + u"\")\nXUTEXT(\"" + repeat(u'a', 81) +
             u"\")\nXUTEXT(\"" + repeat(u'a', 43) + u"\\\"\");\n"},
        {"labels of the second function f", u"<% function void f( int a ) %><% endfunction %>"
                                            u"<% function void f( double a ) %><% try %><% abort \"x\" %>"
                                            u"<% endtry %><% endfunction %>",
         u"result=SCRIPT_ABORT;\ngoto f_1_catch_1;\n"
         u"f_1_catch_1:\nf_1_endtry_1:\nresult=XU_OK;\nf_1_releaseVariables:\n"},
        {"if labels count through the module",
         u"<% boolean b %><% if b %><% endif %><% if b %><% endif %>"
         u"<% function void f( boolean b ) %><% if b %><% endif %><% endfunction %>",
         u"if ( compareResult.boolValue==FALSE ) goto _IF_3_2;\n/* endif */\n_IF_3_2:\n_IF_3_1:\n"},
        {"an int declared with 5", u"<% int n = 5 %>",
         u"\n/*** statement ***/\ntag=XUTEXT(\"int n\");\nlv_n_V.intValue=5;\n"},
        {"a double declared with 5 gets a cast", u"<% double d = 5 %>", u"d_V.doubleValue=(double) 5;\n"},
        {"doubles are written to read back exactly", u"<% double d = 0.1234567 %><% set d = 0.0000001 %>",
         u"d_V.doubleValue=0.1234567;\n"},
        {"a tiny double", u"<% double d = 0.1 %><% set d = 0.0000001 %>", u"d_V.doubleValue=1e-07;\n"},
        {"hexadecimal literals keep their value", u"<% int h = 0x1F %>",
         u"h_V.intValue=31;\n"},
        {"TRUE as itself", u"<% boolean t %><% set t = TRUE %>", u"t_V.boolValue=TRUE;\n"},
        {"characters as numeric codes", u"<% char c = 'a' %><% char n = '\\n' %>",
         u"c_V.charValue=((XUChar)97);\n"},
        {"escaped characters as their code", u"<% char n = '\\n' %>", u"n_V.charValue=((XUChar)10);\n"},
        {"arithmetic from left to right", u"<% int i %><% set i = 1 + 2 * 3 %>",
         u"operand1.intValue=1;\n"
         u"operand1.intValue=(XUScriptInteger) ((XUScriptUnsigned) operand1.intValue+(XUScriptUnsigned) (2));\n"
         u"operand1.intValue=(XUScriptInteger) ((XUScriptUnsigned) operand1.intValue*(XUScriptUnsigned) (3));\n"
         u"lv_i_V=operand1;\n"},
        {"a divisor tested before it divides", u"<% int i %><% int j %><% set i = i / j %>",
         u"operand2.intValue=lv_j_V.intValue;\n"
         u"if ( operand2.intValue==0 ) { result=SCRIPT_BADVALUE; goto main_releaseVariables; }\n"
         u"operand1.intValue=(operand2.intValue==-1 ? (XUScriptInteger) (0-(XUScriptUnsigned) operand1.intValue)"
         u" : operand1.intValue / operand2.intValue);\n"},
        {"a string literal compared with equals", u"<% string s %><% if s != \"x\" %><% endif %>",
         u"result=engineFindAndCall( context,XUTEXT(\"equals\"),\n"
         u"                          XUTEXT(\"(lxuscript.lang.String;)b\"),\n"
         u"                          NULL,lv_s_V.objectValue,\n&operand2,1,&compareResult );\n"},
        {"a call in a try jumps to its catch",
         u"<% string s %><% try %><% s.append(\"x\") %><% catch e %><% endtry %>",
         u"if ( result==SCRIPT_ABORT || result==SCRIPT_THROW ) {\n"
         u"if ( callArgs[0].objectValue!=NULL ) releaseObject( context,callArgs[0].objectValue );\n"
         u"goto main_catch_1;\n}\n"},
        {"a call begins by clearing its class and object", u"<% string s %><% s.append(\"x\") %>",
         u"callClass=NULL;\ncallObject=NULL;\ncallObject=lv_s_V.objectValue;\n"},
        {"a comment cannot close its C comment", u"<% comment */ x(); /* %>", u"/* * / x(); / * */\n"},
        {"the output loop repeats its call until it gives NULL",
         u"<% string s %><% while s.substringFromIndex(1U) %>",
         u"operand1=callReturnValue;\n"
         u"releaseAutoList( context,(XUScriptAutoreleaseList *) context->autoreleaseList );\n"
         u"if ( context->outputVector!=NULL && operand1.objectValue!=NULL )\n"},
        {"compile type 3: the package module's definition and factory",
         u"<% define package geo %><% class Point %><% endclass %><% endpackage %>",
         u"    package=get_pkg_geo( (XUExtensionh) scriptHandle,&result );\n"
         u"    return result==XU_OK ? package : NULL;\n}\n\n"
         u"XUExtensionh geopkg( XUHndlp handle,XUJnlh journal )\n",
         3},
    };
    // One builder serves the whole table, so most cases build a module of the same name one after
    // another.
    xusctest::ModuleBuilder builder;
    for (const Golden &c : cases) {
        CompileOptions o;
        // Must be set for each case, since the options are created anew in the loop.
        o.compileType = c.compileType;
        CompileResult r = compile(c.script, o);
        // The checks in this loop do not stop the test, so one run reports all the cases that
        // fail.
        EXPECT_EQ(r.status, XU_OK) << c.what << ": " << narrow(r.tag);
        EXPECT_TRUE(holds(r, c.fragment)) << c.what;
        // The fragment search sees only the expected part. This scan goes over the C tokens of the
        // whole module and reports the position of a problem.
        xusctest::TokenCheck t = xusctest::checkCTokens(r.module);
        EXPECT_TRUE(t.ok) << c.what << ": " << t.problem << " at " << t.position;
        // Every golden module builds.
        std::string errors;
        // The build name must match the factory in the module: geopkg for the package geo, mymod
        // for the scripts.
        EXPECT_TRUE(builder.build(c.compileType == 3 ? "geopkg" : "mymod", r.module, errors))
            << c.what << ":\n" << errors;
    }
}

TEST_F(CodegenTextTest, EntryPointTakesTheHeadOfMainOnly)
{
    // The text "_scriptMain" in a function written before main stays.
    const std::u16string script = u"<% function void f() %><% comment _scriptMain %><% endfunction %>";
    // The function f is written before main, so the name in its comment comes first in the module.
    // Replacing the first occurrence would change the comment and leave main under its old name.
    CompileOptions o;
    // The entry point name takes effect with type 0; the other tests here use types 1 to 3.
    o.compileType = 0;
    o.entryPoint = u"entry";
    CompileResult r = compile(script, o);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    EXPECT_TRUE(holds(r, u"/* _scriptMain */"));
    // The new name is followed by padding before the parenthesis, and the fragment has to repeat
    // these spaces exactly.
    EXPECT_TRUE(holds(r, u"XUStatus entry           ( XUScriptContext *context,void *stderrHandle )\n"));
    // The return type is part of the search because the bare name is still present in the comment.
    EXPECT_EQ(r.module.find(u"XUStatus _scriptMain"), std::u16string::npos);

    o.entryPoint = nullptr; // the module name then
    r = compile(u"", o);
    EXPECT_TRUE(holds(r, u"XUStatus mymod           ( XUScriptContext"));
    // The name goes into the C text as a function name, so one with spaces is refused before it
    // can give C that does not compile.
    o.entryPoint = u"not an identifier";
    EXPECT_EQ(compile(u"", o).status, SCRIPT_PARSE_BADTAG);
}

/* A script that fails to compile, its status and, when given, its tag. */
struct Failure {
    const char *what;
    std::u16string script;
    // May also be XU_OK, which lets a case just inside a limit stand beside the one that exceeds
    // it.
    XUStatus status;
    // Left empty, the tag is not compared, so such a case checks the status only.
    std::u16string tag = {};
    int64_t compileType = 1;
};

TEST_F(CodegenTextTest, CompileFailures)
{
    // Builds the nesting on both sides of the limit. The first case opens 98 ifs and one more, 99
    // in all, and closes them; the second puts one more if inside 99 open ones and must fail.
    std::u16string ifs98, ifs99;
    for (int i = 0; i < 98; ++i)
        ifs98 += u"<% if b %>";
    // The declaration goes in front once, after the loop, so that b exists before the first if.
    ifs98 = u"<% boolean b %>" + ifs98;
    // Copied after the declaration was added, so this text declares b too.
    ifs99 = ifs98 + u"<% if b %>";
    std::u16string ends98;
    // Closes 99 ifs, the 98 of the prefix and the one that the case adds inside them.
    for (int i = 0; i < 99; ++i)
        ends98 += u"<% endif %>";
    // Tags quote the failing statement and its line, counted from 0. A long statement is cut after
    // 40 units: "set x = 1 " is 10 units, so 30 of the 40 letters stay before the dots. For a
    // repeated else the tag shows the condition of its if, here b, with the line of the else.
    // Inside a function the tag starts with the function and its signature. Cases that set the
    // compile type pass an empty tag to reach that field.
    const Failure cases[] = {
        {"an if inside 98 open ifs compiles", ifs98 + u"<% if b %>" + ends98, XU_OK},
        {"an if inside 99 open ifs", ifs99 + u"<% if b %>", SCRIPT_IF_TOO_DEEP},
        {"a variable name that is no C identifier", u"<% int a;b = 1 %>", SCRIPT_PARSE_BADTAG,
         u"int a;b = 1 (Line 0)"},
        {"a function name that is no C identifier", u"<% function void f-g() %><% endfunction %>",
         SCRIPT_PARSE_BADTAG},
        {"^ is no operator", u"<% int x %><% set x = 5 ^ 3 %>", SCRIPT_UNKNOWN_OPERATOR},
        {"% between doubles", u"<% double d %><% set d = d % 2.0 %>", SCRIPT_TYPE_MISMATCH},
        {"a string literal ordered with <", u"<% string s %><% if s < \"b\" %><% endif %>",
         SCRIPT_BADCOMPARISON},
        {"a string literal ordered with >=", u"<% string s %><% if \"b\" >= s %><% endif %>",
         SCRIPT_BADCOMPARISON},
        {"a string literal against an int", u"<% int i %><% if i == \"b\" %><% endif %>",
         SCRIPT_BADCOMPARISON},
        {"a package name with a hyphen", u"<% define package a_b-c %><% endpackage %>", SCRIPT_BADVALUE},
        {"a package defined twice", u"<% define package p %><% endpackage %><% define package p %>",
         SCRIPT_PARSE_BADTAG},
        {"a member of an unknown class",
         u"<% define package p %><% class C %><% declare Nowhere n %><% endclass %><% endpackage %>",
         SCRIPT_UNKNOWNCLASS, u"", 3},
        {"a statement without its end", u"<% set x = 1 " + repeat(u'x', 40), SCRIPT_PARSE_NOTAGEND,
         u"set x = 1 " + repeat(u'x', 30) + u" ... (Line 0)"},
        {"else twice", u"<% boolean b %><% if b %>\n<% else %><% else %>", SCRIPT_ELSE_REPEATED,
         u"b (Line 1)"},
        {"return with a value in a void function",
         u"<% function void f() %><% return 1 %><% endfunction %>", SCRIPT_RETURN_VALUEFORVOID,
         u"In function f ()v : return 1 (Line 0)"},
        {"a statement of a package outside its classes", u"<% define package p %><% int i %>",
         SCRIPT_PARSE_BADTAG},
        {"compile type 2", u"", XU_ARGERROR, u"", 2},
        {"compile type 3 without a package", u"", SCRIPT_COMP_NOPKG, u"", 3},
        {"compile type 3 with two packages",
         u"<% define package a %><% endpackage %><% define package b %><% endpackage %>",
         SCRIPT_COMP_MULTPKG, u"", 3},
        {"a function left open", u"<% function void f() %>", SCRIPT_FN_NOEND},
        {"a loop left open", u"<% do %>", SCRIPT_OPENLOOP},
    };
    for (const Failure &c : cases) {
        CompileOptions o;
        o.compileType = c.compileType;
        CompileResult r = compile(c.script, o);
        // The message gives the status in hexadecimal, the form in which the status codes are
        // defined.
        EXPECT_EQ(r.status, c.status) << c.what << ": 0x" << std::hex << r.status << " " << narrow(r.tag);
        // A case without an expected tag must not fail because the compiler reports one.
        if (!c.tag.empty()) {
            EXPECT_EQ(narrow(r.tag), narrow(c.tag)) << c.what;
        }
    }
}

// Imported statements join the module where the import stands; a failure
// inside the imported file is tagged with the import's operand first.
TEST_F(CodegenTextTest, ImportReadsTheFileAtCompileTime)
{
    // Both files must be written before the compiles below, because an import is read during the
    // compile and not when the module runs.
    xusctest::TempDir dir;
    dir.put("part.xus", "<% int fromPart = 12 %>");
    // The faulty statement stands on the second line of this file, while the script that imports
    // it has a single line. The line number in the tag therefore tells which of the two was
    // counted.
    dir.put("broken.xus", "text\n<% set %>");
    const std::u16string part = dir.wide("part.xus");
    const std::u16string broken = dir.wide("broken.xus");

    // Here the path is in quotes; the imports below give it without quotes, and both forms are
    // accepted. The script then uses fromPart, so the imported declaration must be known to the
    // statements after the import.
    CompileResult r = compile(u"<% import \"" + part + u"\" %><%= fromPart %>");
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    EXPECT_TRUE(holds(r, u"fromPart_V.intValue=12;\n"));

    r = compile(u"<% import " + dir.wide("missing.xus") + u" %>");
    EXPECT_EQ(r.status, SCRIPT_IMPORT_NOTFOUND);
    // For a missing file the tag is the path alone, without a statement or a line number.
    EXPECT_EQ(narrow(r.tag), narrow(dir.wide("missing.xus")));

    r = compile(u"<% import " + broken + u" %>");
    EXPECT_EQ(r.status, SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(narrow(r.tag), narrow(broken + u": set (Line 1)"));
}

// An in-process compile needs the compiler session that this build does not
// have: the script is translated, then the compile fails cleanly.
TEST_F(CodegenTextTest, InProcessModeCompilesInTheHost)
{
    CompileOptions o;
    // Selects the in-process mode; the other tests leave this option at its default.
    o.external = false;
    // A valid script must give XU_OK in this mode, and the faulty one below the same parse failure
    // that the external mode reports.
    EXPECT_EQ(compile(u"<% int i = 1 %>", o).status, XU_OK);
    EXPECT_EQ(compile(u"<% set %>", o).status, SCRIPT_PARSE_BADTAG);
}

// The defines of the status codes and the layout of the records compiled
// code reads agree with the public headers.
TEST_F(CodegenTextTest, StatusAndLayoutTables)
{
    int rows = 0;
    // The table ends with a row whose text is null, and the loop counts the rows before it. Each
    // stored length must equal the units of its text without the terminator, so editing a text
    // means updating its length.
    for (const ScriptStatusRow *row = scriptStatusTable; row->text != nullptr; ++row, ++rows)
        EXPECT_EQ(std::char_traits<char16_t>::length(row->text), static_cast<size_t>(row->length));
    // A new status changes this count and may move the rows that are checked by index below.
    EXPECT_EQ(rows, 80);
    EXPECT_EQ(scriptStatusTable[0].code, 0x803fc002);
    EXPECT_EQ(scriptStatusTable[2].code, 0x81ffc001);
    EXPECT_EQ(scriptStatusTable[79].code, 0x81ffc04e);
    // The text is a format that still holds %x for the code, and the length counts it unexpanded:
    // 8 for "#define ", 26 for the name, 2 spaces, 4 for "0x%x" and 1 for the line break make 41.
    EXPECT_EQ(narrow(scriptStatusTable[73].text), "#define SCRIPT_CLOSE_PAREN_MISSING  0x%x\n");
    EXPECT_EQ(scriptStatusTable[73].length, 41);

    // Offsets and widths come from the C++ compiler's view of the headers, so a field that moves
    // in a header without a change in the table fails here.
    struct Expected {
        const char *structure;
        const char *field;
        size_t offset;
        size_t width;
    };
    // The first name is the structure's name as the table spells it, which differs from the type
    // name used with offsetof. The null pointer inside sizeof is never followed, since sizeof does
    // not evaluate its operand. The plain width 8 is that of a pointer on a 64-bit platform.
    const Expected expected[] = {
        {"_XUString", "stg", offsetof(XUString, stg), sizeof(((XUString *)0)->stg)},
        {"_VariableInfo", "value", offsetof(VariableInfo, value), sizeof(XUScriptValue)},
        {"XUScriptClass_S", "instanceMemberDeclarations",
         offsetof(XUScriptClass, instanceMemberDeclarations), 8},
        {"XUScriptContext_S", "outputVector", offsetof(XUScriptContext, outputVector), 8},
        {"XUScriptContext_S", "scriptEngine", offsetof(XUScriptContext, scriptEngine),
         sizeof(XUScriptEngine)},
        {"_XUScriptEngine", "getStaticMember", offsetof(XUScriptEngine, getStaticMember), 8},
        {"XUScriptLanguagePackage_S", "releaseAutoList",
         offsetof(XUScriptLanguagePackage, releaseAutoList), 8},
        {"XUScriptExtension_s", "cEngine", offsetof(XUScriptExtension, cEngine), sizeof(XUScriptEngine)},
        {"XUScriptObjectArray_S", "theArray", offsetof(XUScriptObjectArray, theArray), 8},
    };
    for (const Expected &e : expected) {
        // Stays null when the table lacks the structure or the field, so a missing or renamed
        // entry is told apart from a wrong offset.
        const ScriptLayoutField *found = nullptr;
        // Both levels end with an entry whose name is null: the table of structures and the field
        // list of each structure. Without these end marks the loops would run past the arrays.
        for (const ScriptLayoutRow *row = scriptStructLayoutTable; row->name != nullptr; ++row) {
            if (std::string(row->name) != e.structure)
                continue;
            for (const ScriptLayoutField *f = row->fields; f->name != nullptr; ++f)
                if (std::string(f->name) == e.field)
                    found = f;
        }
        // This check has to stop the test, because the next lines read through the pointer.
        ASSERT_NE(found, nullptr) << e.structure << "." << e.field;
        EXPECT_EQ(found->offset, e.offset) << e.structure << "." << e.field;
        EXPECT_EQ(found->width, e.width) << e.structure << "." << e.field;
    }
}

} // namespace
