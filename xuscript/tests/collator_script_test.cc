/*
 * collator_script_test.cc - Collator as template scripts use it: made for a
 * locale, with and without case, comparing texts and other objects.
 */
#include "interp_fixture.h"

namespace {

using xusctest::InterpTest;

using Case = xusctest::TemplateCase;

class CollatorScriptTest : public InterpTest {
protected:
    // Runs each template by itself and passes the outcome, together with the case holding the
    // expected status and output, to expectRun. A failing case does not keep the later ones from
    // running.
    void check(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases)
            xusctest::expectRun(run(c.source), c);
    }
};

TEST_F(CollatorScriptTest, OrderByLocale)
{
    // The scripts print a word chosen by the sign of r, because the size of a nonzero result is
    // not fixed; only equality is printed as 0. The (Object) casts in the last case select the
    // overload that compares objects by their text.
    check({
        {"Swedish puts a-umlaut after z",
         u"<% declare Collator c %><% new c=Collator(\"sv_SE\") %>"
         u"<% int r = c.collate(\"\u00E4\", \"z\") %><% if r > 0 %>after<% endif %>",
         XU_OK, u"after", nullptr},
        {"the default locale puts it before z",
         u"<% declare Collator c %><% new c=Collator() %>"
         u"<% int r = c.collate(\"\u00E4\", \"z\") %><% if r < 0 %>before<% endif %>",
         XU_OK, u"before", nullptr},
        {"case ignored with the flag",
         u"<% declare Collator c %><% boolean t = true %><% new c=Collator(\"en_US\", t) %>"
         u"<% int r = c.collate(\"abc\", \"ABC\") %><% = r %>",
         XU_OK, u"0", nullptr},
        {"Numbers compared by their text",
         u"<% declare Collator c %><% new c=Collator() %><% declare Number a %><% new a=Number(10) %>"
         u"<% declare Number b %><% new b=Number(9) %><% int r = c.collate((Object)a, (Object)b) %>"
         u"<% if r < 0 %>10 before 9<% endif %>",
         XU_OK, u"10 before 9", nullptr},
    });
}

} // namespace
