/*
 * classes_template_test.cc - the value and locale classes as scripts use
 * them: template text run through the context's slots.
 */
#include "interp_fixture.h"

namespace {

using xusctest::InterpTest;

using Case = xusctest::TemplateCase;

// Runs short templates through the interpreter and compares each run's status and output, plus the
// failing statement's text where one is expected. Each case gives its label, source, status,
// output and that statement text, or nullptr for none. check() runs the cases one after the other,
// so a test is just a table.
class ClassesTemplateTest : public InterpTest {
protected:
    void check(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases)
            xusctest::expectRun(run(c.source), c);
    }
};

// A failing statement ends the run with its status and no output, so "never" must not appear, and
// the statement is reported in the engine's own spacing. An exception such as BadNumber differs in
// that a try block can catch it.
TEST_F(ClassesTemplateTest, NumbersAndBooleans)
{
    // Several rows rest on literal types: 2.9 is a double that the int Number cuts to 2, and 3U is
    // the unsigned count of decimals.
    check({
        {"arithmetic in place", u"<% declare Number n %><% new n=Number(7) %><% call n.add(2.9) %>"
                                u"<% = n %>",
         XU_OK, u"9", nullptr},
        {"zero divisor fails the statement, the value stays",
         u"<% declare Number n %><% new n=Number(7) %><% call n.divide(0) %>never",
         XU_ARGERROR, u"", u"call n.divide( 0 )"},
        {"padded text", u"<% declare Number n %><% new n=Number(42) %><% boolean t = true %>"
                        u"<% boolean f = false %>[<% = n.format(6, f, t) %>|<% = n.format(6, t, f) %>]",
         XU_OK, u"[000042|42    ]", nullptr},
        {"decimals and hexadecimal", u"<% declare Number n %><% new n=Number(2.5) %><% = n.toString(3) %> "
                                     u"<% = Number.toHexString(255) %> <% = Number.toString(2.5, 3U) %>",
         XU_OK, u"2.500 FF 2.500", nullptr},
        {"a value's text", u"<% double d = 0.1 %><% = d %> <% boolean b = true %><% = b %>", XU_OK,
         u"0.1 true", nullptr},
        {"parse into a value", u"<% int x = Number.parseInt(\"12\") %><% set x = x * 2 %><% = x %>",
         XU_OK, u"24", nullptr},
        {"no number is an exception the try block catches",
         u"<% int v %><% try %><% v = Number.parseInt(\"abc\") %>no<% catch e %>caught <% = e %>"
         u"<% endtry %>",
         XU_OK, u"caught BadNumber", nullptr},
        {"parse into a Number gives none", u"<% declare Number n = Number.parseInt(\"abc\") %>[<% = n %>]",
         XU_OK, u"[]", nullptr},
        {"equality across letters", u"<% declare Number n %><% new n=Number(5) %>"
                                    u"<% boolean e = n.equals(5U) %><% if e %>equal<% endif %>",
         XU_OK, u"equal", nullptr},
        {"boolean parsing", u"<% declare Boolean b = Boolean.parseString(\" TRUE \") %><% = b %>",
         XU_OK, u"true", nullptr},
    });
}

// Expected values: ifEqual(3, 4, a, b) picks b and ifEqual(3, 3, a) picks a, giving "yx". The
// counter goes from 5 to 6, then 6 - 10 = -4. A bare language code is completed with a country, so
// "it" is named it_CH.
TEST_F(ClassesTemplateTest, DecisionAtomicAndLocale)
{
    check({
        {"a predicate as a condition", u"<% if Decision.isLessThan(1, 2) %>less<% endif %>", XU_OK,
         u"less", nullptr},
        {"a chooser as output", u"<% string a = \"x\" %><% string b = \"y\" %>"
                                u"<% = Decision.ifEqual(3, 4, a, b) %><% = Decision.ifEqual(3, 3, a) %>",
         XU_OK, u"yx", nullptr},
        {"strings compared", u"<% string a = \"x\" %><% string b = \"x\" %>"
                             u"<% if Decision.isEqual(a, b) %>same<% endif %>",
         XU_OK, u"same", nullptr},
        {"a counter", u"<% declare Atomic a %><% new a=Atomic(5) %><% int v = a.atomicIncrement() %>"
                      u"<% v = a.atomicSubtract(10) %><% = v %>",
         XU_OK, u"-4", nullptr},
        {"a locale's name", u"<% declare Locale l %><% new l=Locale(\"it\") %><% = l.name() %> "
                            u"<% = Locale.longName(\"sv\") %>",
         XU_OK, u"it_CH sv_SE", nullptr},
        {"a number in a locale", u"<% declare Locale l %><% new l=Locale(\"de\") %>"
                                 u"<% declare Number n %><% new n=Number(2.5) %><% = n.toString(l) %>",
         XU_OK, u"2,5", nullptr},
    });
}

} // namespace
