/*
 * reader_run_test.cc - templates read and run as a host runs them: what
 * the reader's cutting, classification and parsing mean for the output.
 */
#include "interp_fixture.h"

#include <string>

namespace {

using xusctest::narrow;

// An empty subclass, so these cases report under a suite name of their own while run() comes from
// the shared fixture.
class ReaderRunTest : public xusctest::InterpTest {};

TEST_F(ReaderRunTest, ReaderCutsAndParsesWhatTheRunOutputs)
{
    struct Case {
        const char16_t *source;
        const char16_t *output;
    };
    // Two rows worth tracing: the loop tests its condition after the body, so i goes out as 1, 2
    // and 3 before "until i == 3" ends it; in the greet row the body's "(" goes out during the
    // call, ahead of the returned "Bo".
    const Case cases[] = {
        {u"Hello <% = \"World\" %>!", u"Hello World!"},
        /* Literal text is output as written: no escapes, "%>" included. */
        {u"a\\nb %> c<%%>d", u"a\\nb %> cd"},
        {u"<% = \"tab\\there\" %>", u"tab\there"},
        {u"<% int i = 4 %; = i %>|", u"4|"},
        {u"<% int x = 0 %; set x = 10 - -3 %; = x %>", u"13"},
        {u"<% string s = \"q\\\"uote\" %><% = s %>", u"q\"uote"},
        {u"<% boolean b = true %><% if b %>yes<% else %>no<% endif %>", u"yes"},
        {u"<% int n = 3 %><% if n >= (int) 2 %>big<% endif %>", u"big"},
        {u"<% int i = 0 %><% do %><% set i = i + 1 %><% = i %><% until i == 3 %>", u"123"},
        {u"<% function int twice( int a ) %><% int r = 0 %;set r = a * 2 %;return r %>"
         u"<% endfunction %><% int n = 0 %><% n = twice(21) %>[<% = n %>]",
         u"[42]"},
        {u"<% function String greet( String who,int times ) %>(<% return who %>"
         u"<% endfunction %><% = greet(\"Bo\", 2) %>)",
         u"(Bo)"},
        {u"<% prototype int f( int a ) %;comment not run %>done", u"done"},
    };
    // Both statuses are checked without stopping, so one bad template still lets the later rows
    // report.
    for (const Case &c : cases) {
        xusctest::RunResult r = run(c.source);
        EXPECT_EQ(r.parseStatus, XU_OK) << narrow(c.source) << " tag " << narrow(r.errorTag);
        EXPECT_EQ(r.status, XU_OK) << narrow(c.source) << " tag " << narrow(r.errorTag);
        EXPECT_EQ(r.output, c.output) << narrow(c.source);
    }
}

TEST_F(ReaderRunTest, ReadFailuresStopBeforeTheRun)
{
    // errorTag holds the statement without the blanks around it, and "text " is not output because
    // nothing runs after a refused read.
    xusctest::RunResult r = run(u"text <% set x %> more");
    EXPECT_EQ(r.parseStatus, SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(r.errorTag, u"set x");
    EXPECT_EQ(r.output, u"");

    /* "=" without its blank is no output keyword but a call. */
    r = run(u"<%=i%>");
    EXPECT_EQ(r.parseStatus, SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(r.errorTag, u"=i");

    // An if left open is accepted by the reader, so parseStatus alone is looked at.
    r = run(u"<% if x %>open");
    EXPECT_EQ(r.parseStatus, XU_OK);

    // Without a closing delimiter the tag starts at the % of the opening one.
    r = run(u"<% = 1");
    EXPECT_EQ(r.parseStatus, SCRIPT_PARSE_NOTAGEND);
    EXPECT_EQ(r.errorTag, u"% = 1");
}

} // namespace
