/*
 * collections_template_test.cc - arrays and enumerations as templates use
 * them: building, searching, joining and sorting arrays, walking them with
 * an enumeration, and the String rows that hand out arrays.
 */
#include "interp_fixture.h"
#include "objects.h"

#include "../classes/lang/lang_classes_ext.h"

namespace {

using xusctest::InterpDirectTest;
using xusctest::narrow;
using xusctest::RunResult;

/* A Collator that orders Strings by their last unit. */
XUStatus collateByLastUnit(XUScriptContext *, XUScriptObject *, cVal *args, int, cVal *result)
{
    // An empty String yields 0, so it sorts ahead of one that ends in any other unit, and the
    // index len - 1 is not formed for it.
    auto last = [](XUScriptObject *o) {
        XUString *s = &reinterpret_cast<XUScriptString *>(o)->string;
        return s->len > 0 ? s->stg[s->len - 1] : 0;
    };
    // The sign of the difference gives the order: "xa" against "ab" is 97 - 98 = -1, so "xa" comes
    // first. Both sides are made signed before subtracting, so the result can go below zero.
    result->intValue = static_cast<XUScriptInteger>(last(args[0].objectValue)) -
                       static_cast<XUScriptInteger>(last(args[1].objectValue));
    return XU_OK;
}

// Name and signature are those under which sort looks for the comparison, so a call on this class
// lands in collateByLastUnit.
XUScriptFunction gRows[] = {
    {u"collate", u"(lxuscript.lang.Object;lxuscript.lang.Object;)i", collateByLastUnit},
};

// A subclass of collatorClass with one method row. The instance size given here is only a
// placeholder that declareCollator replaces before the first object is made.
XUScriptClass gLastUnitCollator = {u"LastUnitCollator", &collatorClass, nullptr, 0, gRows, 1,
                                   nullptr, 0, nullptr, 0,
                                   static_cast<int32_t>(sizeof(XUScriptObject)), nullptr, nullptr};

// For a failing script, output is the text written before the failing statement, and status is the
// run's result, not the parser's.
struct Case {
    const char *what;
    const char16_t *source;
    XUStatus status;
    const char16_t *output;
};

class CollectionsTemplateTest : public InterpDirectTest {
protected:
    void check(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases) {
            RunResult r = run(c.source);
            // Parsing must succeed even where a failure is expected, which pins the error to the
            // execution of a statement.
            EXPECT_EQ(r.parseStatus, XU_OK) << c.what;
            EXPECT_EQ(r.status, c.status) << c.what << ": status 0x" << std::hex << r.status
                                          << " tag " << narrow(r.errorTag);
            EXPECT_EQ(narrow(r.output), narrow(c.output)) << c.what;
        }
    }

    /* A global variable "byLast" holding a LastUnitCollator. */
    void declareCollator()
    {
        XUStatus status = XU_OK;
        // An instance must have room for everything its base class keeps, so the size is copied
        // from collatorClass before newObject allocates by it.
        gLastUnitCollator.instanceSize = collatorClass.instanceSize;
        // FALSE leaves the new reference with us, and it is given up below once the variable has
        // been made.
        XUScriptObject *collator =
            newObject(context, &gLastUnitCollator, nullptr, 0, u"()v", FALSE, &status);
        ASSERT_NE(collator, nullptr);
        XUString name = view(u"byLast");
        // The variable is declared with the base class, while the object it holds is of the
        // subclass.
        XUString className = view(u"xuscript.lang.Collator");
        VariableInfo *v =
            engineNewObjectVariable(context, &name, &className, collator, FALSE, TRUE, &status);
        // The variable must hold a reference of its own from here on, as scripts use it later.
        // Releasing before the null check also drops ours when no variable could be made.
        releaseObject(context, collator);
        ASSERT_NE(v, nullptr);
        // Pushed at the head of the context's list. The old head is linked first, or the variables
        // already there would be lost.
        v->next = context->variables;
        context->variables = v;
    }
};

TEST_F(CollectionsTemplateTest, ObjectArrays)
{
    // Must come before check(), because the sort case refers to byLast by name.
    declareCollator();
    // The collator case expects "xa ab mc", ordered by the last units a, b, c; plain text order
    // would give "ab mc xa". In the walk, removeAll runs before the loop, so "[a][b]" can only
    // come from the enumeration's own copy, and the final "a" shows that restart goes back to the
    // first item.
    check({
        {"join", u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
                 u"<% call list.add(\"pear\") %><% call list.add(\"fig\") %><% call list.add(3) %>"
                 u"<% uint n = list.count() %><% = list.join(\", \") %> (<% = n %>)",
         XU_OK, u"pear, fig, 3 (3)"},
        {"sort in place with a collator", u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
                                          u"<% call list.add(\"ab\") %><% call list.add(\"xa\") %>"
                                          u"<% call list.add(\"mc\") %><% call list.sort(byLast) %>"
                                          u"<% = list.join(\" \") %>",
         XU_OK, u"xa ab mc"},
        {"an index out of range fails the statement",
         u"<% declare ObjectArray list %><% new list=ObjectArray() %><% call list.remove(0U) %>no",
         XU_ARGERROR, u""},
        {"walk with an enumeration",
         u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
         u"<% call list.add(\"a\") %><% call list.add(\"b\") %>"
         u"<% declare ObjectEnumeration e = list.items() %><% call list.removeAll() %>"
         u"<% do while e.hasMoreItems() %>[<% = e.nextObject() %>]<% done %>"
         u"<% call e.restart() %><% = e.nextObject() %>",
         XU_OK, u"[a][b]a"},
    });
}

TEST_F(CollectionsTemplateTest, ValueArraysAndStringTokens)
{
    // indexOf answers with the count when nothing matches, so 7 among three values gives 3, not a
    // negative number. items(1U, 3U) takes indexes 1 and 2, hence "9;16;". For "x,,y" components
    // drops the empty piece between the commas and componentsLong keeps it, which shows as "x|y"
    // against "x||y".
    check({
        {"search", u"<% declare ValueArray v %><% new v=ValueArray() %>"
                   u"<% call v.add(4) %><% call v.add(9) %><% call v.add(2.5) %>"
                   u"<% uint at = v.indexOf(9) %><% uint none = v.indexOf(7) %>"
                   u"<% = at %> <% = none %><% if v.contains(2.5) %> has 2.5<% endif %>",
         XU_OK, u"1 3 has 2.5"},
        {"walk values", u"<% declare ValueArray v %><% new v=ValueArray() %>"
                        u"<% call v.add(4) %><% call v.add(9) %><% call v.add(16) %>"
                        u"<% declare ValueEnumeration e = v.items(1U, 3U) %><% int n = 0 %>"
                        u"<% do while e.hasMoreItems() %><% n = e.nextInteger() %><% = n %>;<% done %>",
         XU_OK, u"9;16;"},
        {"split and join", u"<% string s = \"a::b::c\" %><% declare ObjectArray parts = s.split(\"::\") %>"
                           u"<% uint n = parts.count() %><% = n %>: <% = parts.join(\"/\") %>",
         XU_OK, u"3: a/b/c"},
        {"components and componentsLong", u"<% string s = \"x,,y\" %>"
                                          u"<% declare ObjectArray a = s.components(\",\") %>"
                                          u"<% declare ObjectArray b = s.componentsLong(\",\") %>"
                                          u"<% = a.join(\"|\") %> <% = b.join(\"|\") %>",
         XU_OK, u"x|y x||y"},
        {"white space split", u"<% string s = \" one  two \" %><% declare ObjectArray w = s.split() %>"
                              u"<% = w.lastObject() %>",
         XU_OK, u"two"},
    });
}

} // namespace
