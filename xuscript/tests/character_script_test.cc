/*
 * character_script_test.cc - Character as template scripts use it: word
 * breaks in text without blanks, and a position past the text refused.
 */
#include "interp_fixture.h"

namespace {

using xusctest::InterpTest;

using Case = xusctest::TemplateCase;

class CharacterScriptTest : public InterpTest {
protected:
    void check(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases)
            xusctest::expectRun(run(c.source), c);
    }
};

TEST_F(CharacterScriptTest, WordBreaks)
{
    check({
        {"after each position of ideographs, a comma and a letter",
         u"<% string s = \"\u4E01\u4E02\u3001x\" %>"
         u"<% if Character.isWordBreak(s, 0U, 0U) %>T<% else %>F<% endif %>"
         u"<% if Character.isWordBreak(s, 1U, 0U) %>T<% else %>F<% endif %>"
         u"<% if Character.isWordBreak(s, 2U, 0U) %>T<% else %>F<% endif %>"
         u"<% if Character.isWordBreak(s, 3U, 0U) %>T<% else %>F<% endif %>",
         XU_OK, u"TFFF", nullptr},
        {"a position past the text",
         u"<% string s = \"ab\" %><% if Character.isWordBreak(s, 2U, 0U) %>T<% endif %>never",
         XU_ARGERROR, u"", nullptr},
    });
}

} // namespace
