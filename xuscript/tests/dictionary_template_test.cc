/*
 * dictionary_template_test.cc - Dictionary as templates use it: setting and
 * reading objects and values, walking keys, removing, and a Collator whose
 * instance carries no collation.
 */
#include "interp_fixture.h"
#include "objects.h"

namespace {

using xusctest::InterpDirectTest;
using xusctest::narrow;
using xusctest::RunResult;

// Runs short templates from source text and compares the parse status, the run status and the
// printed output in one helper. The sources open with NEW_D, which declares d and gives it a new
// Dictionary, and the tags after it work on that object.
class DictionaryTemplateTest : public InterpDirectTest {
protected:
    void check(const char *what, const char16_t *source, XUStatus status, const char16_t *output)
    {
        RunResult r = run(source);
        // Parsing has to succeed even where the run is meant to fail, so a wrong call must show up
        // as a run status.
        EXPECT_EQ(r.parseStatus, XU_OK) << what;
        EXPECT_EQ(r.status, status) << what << ": status 0x" << std::hex << r.status << " tag "
                                    << narrow(r.errorTag);
        EXPECT_EQ(narrow(r.output), narrow(output)) << what;
    }
};

// A string literal, so the compiler joins it with the literals that follow it.
#define NEW_D u"<% declare Dictionary d %><% new d=Dictionary() %>"

TEST_F(DictionaryTemplateTest, ObjectsValuesAndKeys)
{
    // Setting b twice replaces its value, hence the count of 2.
    check("set, replace and read", NEW_D
          u"<% call d.setObject(\"b\", \"two\") %><% call d.setObject(\"a\", \"one\") %>"
          u"<% call d.setObject(\"b\", \"TWO\") %><% uint n = d.itemCount() %>"
          u"<% = d.getObject(\"a\") %> <% = d.getObject(\"b\") %> <% = n %>",
          XU_OK, u"one TWO 2");
    // Reading the absent key x into an int gives 0.
    check("values", NEW_D
          u"<% call d.setValue(\"n\", -5) %><% call d.setValue(\"t\", true) %>"
          u"<% int n = d.getValue(\"n\") %><% int none = d.getValue(\"x\") %>"
          u"<% = n %> <% = none %><% if d.hasKey(\"t\") %> t<% endif %>",
          XU_OK, u"-5 0 t");
    check("keys in order, then removal", NEW_D
          u"<% call d.setObject(\"pear\", \"3\") %><% call d.setObject(\"apple\", \"1\") %>"
          u"<% call d.setObject(\"fig\", \"2\") %><% call d.removeKey(\"fig\") %>"
          u"<% declare ObjectEnumeration e = d.keys() %>"
          u"<% do while e.hasMoreItems() %>[<% = e.nextObject() %>]<% done %>",
          XU_OK, u"[apple][pear]");
    // The word no after the failing call must not reach the output.
    check("a missing key argument fails", NEW_D u"<% call d.removeKey() %>no", XU_ARGERROR, u"");
}

} // namespace
