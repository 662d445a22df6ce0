/*
 * source.cc - program source shown again from the code entries: the
 * debugsrc listing, function headers and the source replies of the
 * debugger. Each statement shows the text the compiler kept of it, on its
 * own source line number; source lines that hold no statement come out as
 * empty numbered lines, so the listing lines up with the program.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "debugger/debugger.h"
#include "debugger/session.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace tevldbg {

// Turns compiled code entries back into numbered source lines and delivers them as a printed
// listing or as a JSON-shaped reply. regenerate walks a range of entries of one stream and is the
// common source of lines for both forms. tevl_debugsrc prints them, while sourceReply wraps them
// in a reply together with the current line and function noted in the debug session, if there is
// one. The two builtins check their arguments, look the function up and return the reply text or a
// small integer code.
struct SourceLine {
    int64_t entry; /* the first entry on the line, 0 for a gap */
    int64_t line;
    std::string text;
};

static std::string statementText(TevlCodeStream *s, const TevlCodeEntry *e)
{
    // Text numbers start at 1, since 0 means that the entry kept no text, and lineIndex itself is
    // still a valid number.
    if (e->textLine == 0 || e->textLine > s->lineIndex || s->lineTable == NULL ||
        s->lineTable[e->textLine] == NULL)
        return std::string();
    std::string t = s->lineTable[e->textLine];
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    // The kept blanks are replaced by the entry's own indent: "  x = 1; " with indent 4 becomes "
    // x = 1;". A text of blanks alone leaves just the indent.
    const size_t lead = t.find_first_not_of(' ');
    t.erase(0, lead == std::string::npos ? t.size() : lead);
    return std::string(e->indent, ' ') + t;
}

/* Lines of entries first .. first+count-1 of stream s, gaps included.
 * A statement the compiler split into several entries (an "if" and the
 * statement it guards, the exit closing the main stream) shares one kept
 * text: it is shown once. */
std::vector<SourceLine> regenerate(TevlCodeStream *s, int64_t first, int64_t count)
{
    std::vector<SourceLine> out;
    // Callers may pass a count larger than the stream, such as 10000, so the end is cut to the
    // entries that exist.
    const int64_t end = std::min<int64_t>(first + count, static_cast<int64_t>(s->count));
    // current is the highest line number reached so far, 0 before the first statement, so no gaps
    // are made up ahead of the first line listed.
    int64_t current = 0;
    uint64_t lastText = 0;
    for (int64_t i = first; i < end; ++i) {
        const TevlCodeEntry *e = tevl_entry(s, i);
        const int64_t line = e->line;
        if (e->textLine == 0 || e->textLine == lastText)
            continue; /* no text of its own, or the text is shown already */
        lastText = e->textLine;
        if (current != 0 && line > current + 1)
            for (int64_t g = current + 1; g < line; ++g)
                out.push_back({0, g, std::string()});
        if (!out.empty() && out.back().line == line && out.back().entry != 0) {
            std::string more = statementText(s, e);
            more.erase(0, std::min(more.find_first_not_of(' '), more.size()));
            out.back().text += " " + more;
        } else if (current == 0 || line > current || out.empty())
            out.push_back({i, line, statementText(s, e)});
        // current only grows, and an entry whose line lies before it adds no row, so the line
        // numbers in the result never go down.
        if (line > current)
            current = line;
    }
    return out;
}

} // namespace tevldbg

using tevldbg::regenerate;
using tevldbg::SourceLine;

// Builds text such as "Function add(a,b);", at most 1023 bytes and a NUL. The copy comes from the
// context's general pool, and the caller releases it with tevl_free; NULL means the copy could not
// be made.
char *tevl_function_header(TevlContext *ctx, TevlFunction *f)
{
    std::string h = "Function ";
    h.append(f->name, f->nameLength);
    h += "(";
    for (int64_t i = 0; i < f->paramCount; ++i) {
        if (i > 0)
            h += ",";
        h += f->paramNames[i] != NULL ? f->paramNames[i] : "";
    }
    h += ");";
    if (h.size() > 1023)
        h.resize(1023);
    return static_cast<char *>(tevl_memdup_in_pool(ctx, h.c_str(), h.size() + 1, ctx->generalPool));
}

// With a name, first and count are ignored and taken from the function, and a nonzero stream adds
// its header line. Without a name, only stream 0 can be listed.
XUStatus tevl_debugsrc(TevlContext *ctx, int64_t first, int64_t count, int64_t stream,
                       const char *name)
{
    TevlCodeStream *s = ctx->streams[stream != 0 ? 1 : 0];
    char line[1100];
    try {
        if (name != NULL) {
            TevlFunction *f = tevldbg::functionNamed(ctx, name);
            if (f == NULL)
                return (XUStatus)0x8afff1e0;
            // Refused before the header is printed, so nothing of a protected function is shown.
            if (f->flags & TEVL_FN_PROTECTED)
                return TEVL_DBG_CODESTORE;
            s = f->stream;
            first = f->startIndex;
            count = f->entryCount;
            if (stream != 0) {
                char *h = tevl_function_header(ctx, f);
                if (h == NULL)
                    return XU_NOMEM;
                tevl_output_line(ctx, h, 0);
                tevl_free(h);
            }
        } else if (stream != 0) {
            return XU_NOMEM;
        } else {
            snprintf(line, sizeof line, "[ TEMP Code stream: %lld:(%lld)]",
                     static_cast<long long>(first), static_cast<long long>(count));
            tevl_output_line(ctx, line, 0);
        }
        // This test comes after the heading, so a failing call may already have printed that one
        // line.
        if (s == NULL || first >= static_cast<int64_t>(s->count))
            return XU_FAILED;
        for (const SourceLine &l : regenerate(s, first, count)) {
            // The two numbers take at most 20 characters each, which with the brackets, 1024 bytes
            // of text and the NUL makes 1071, within the 1100 of the buffer.
            snprintf(line, sizeof line, "[%5lld] [%5lld] %.1024s", static_cast<long long>(l.entry),
                     static_cast<long long>(l.line), l.text.c_str());
            tevl_output_line(ctx, line, 0);
        }
        tevl_output_line(ctx, "", 0);
    } catch (...) {
        return XU_NOMEM;
    }
    return XU_OK;
}

namespace tevldbg {

/* The body of a source reply (header and lines, without status and end),
 * or an empty text when there is nothing to list. getfuncsrc gives the
 * function-source form. */
std::string sourceReply(TevlContext *ctx, TevlFunction *f, bool funcForm, int64_t transaction)
{
    Session *S = sessionOf(ctx);
    const int64_t current = S != NULL ? S->currentLine : 0;
    const std::string currentFunc = S != NULL ? S->currentFunc : "<None>";
    TevlCodeStream *s = f != NULL ? f->stream : ctx->streams[0];
    const int64_t first = f != NULL ? f->startIndex : 1;
    const int64_t count = f != NULL ? f->entryCount : 10000;
    if (s == NULL || first >= static_cast<int64_t>(s->count))
        return std::string();
    const std::string listed = f != NULL ? std::string(f->name, f->nameLength) : "TEMP";
    std::string r;
    appendTemplate(r, funcForm ? "{'response': {'command':'getfuncsrc', 'transactionid':"
                               : "{'response': {'command':'source', 'transactionid':");
    r += std::to_string(transaction);
    appendTemplate(r, ", 'currentline': ");
    r += std::to_string(current);
    appendTemplate(r, ", 'currentfunc':'");
    // The forms differ in what currentfunc carries: the function form gives the session's current
    // function and names the listed one separately, the other form puts the listed name there.
    if (funcForm) {
        appendEscaped(r, currentFunc.data(), currentFunc.size());
        appendTemplate(r, "','package':'main','funcsource':{'function':'");
        appendEscaped(r, listed.data(), listed.size());
        appendTemplate(r, "','package':'main','funcsource':[");
    } else {
        appendEscaped(r, listed.data(), listed.size());
        appendTemplate(r, "','package':'main','sourcecode':[");
    }
    // This heading also stays when a function's header text cannot be allocated.
    std::string header = "Temp Stream";
    if (f != NULL) {
        char *h = tevl_function_header(ctx, f);
        if (h != NULL)
            header = h;
        tevl_free(h);
    }
    appendTemplate(r, "{'st':'");
    appendEscaped(r, header.data(), header.size());
    appendTemplate(r, "', 'stnum':1},");
    for (const SourceLine &l : regenerate(s, first, count)) {
        appendTemplate(r, "{'stnum':");
        r += std::to_string(l.line);
        appendTemplate(r, ",'st':'");
        // Gap rows are sent as four blanks rather than as an empty text.
        if (l.text.empty())
            r += "    ";
        else
            appendEscaped(r, l.text.data(), l.text.size());
        appendTemplate(r, "'},");
    }
    // Drops the comma after the last row. The heading row ends in one too, so there is a comma to
    // drop even when regenerate returns no rows.
    r.pop_back();
    appendTemplate(r, funcForm ? "]}" : "]");
    return r;
}

} // namespace tevldbg

XUStatus tevl_builtin_debugsrc(TevlContext *ctx, TevlBuiltinArgs *a)
{
    // Result codes without a second argument: 2 for no argument, 0 for an unknown or protected
    // function, 1 when there is nothing to list; otherwise the result is the source text.
    if (a->count == 0) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff0c4, "debugsrc");
        tevl_set_int(a->result, 2);
        return XU_OK;
    }
    const char *name = tevl_arg_text(a, 0);
    if (name == NULL)
        return XU_OK;
    const bool main = name[0] == '\0' || strcasecmp(name, "TEMP") == 0;
    // The mere presence of a second argument, whose value is not read, prints the listing instead
    // of returning it; here 1 means success and 0 failure. A failure for the main program is not
    // posted.
    if (a->count >= 2) {
        const XUStatus st = main ? tevl_debugsrc(ctx, 1, 10000, 0, NULL)
                                 : tevl_debugsrc(ctx, 0, 0, 1, name);
        if (st != XU_OK && !main)
            tevl_post_status(ctx, XU_SEV_ERROR, st);
        tevl_set_int(a->result, st == XU_OK ? 1 : 0);
        return XU_OK;
    }
    TevlFunction *f = NULL;
    if (!main && (f = tevldbg::functionNamed(ctx, name)) == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff034, name);
        tevl_set_int(a->result, 0);
        return XU_OK;
    }
    // sourceReply does not look at the protected flag, so it has to be tested before the call.
    if (f != NULL && (f->flags & TEVL_FN_PROTECTED)) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBG_CODESTORE);
        tevl_set_int(a->result, 0);
        return XU_OK;
    }
    std::string text;
    try {
        text = tevldbg::sourceReply(ctx, f, false, 0);
    } catch (...) {
        return XU_NOMEM;
    }
    if (text.empty()) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff1e0);
        tevl_set_int(a->result, 1);
        return XU_OK;
    }
    return tevl_set_text(ctx, a->result, text.data(), text.size());
}

XUStatus tevl_builtin_jsonsrc(TevlContext *ctx, TevlBuiltinArgs *a)
{
    // Unlike debugsrc, this takes exactly one argument and gives "TEMP" no special meaning: the
    // name is looked up as a function.
    if (a->count != 1) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff0c4, "jsonsrc");
        tevl_set_int(a->result, 2);
        return XU_OK;
    }
    const char *name = tevl_arg_text(a, 0);
    if (name == NULL)
        return XU_OK;
    TevlFunction *f = tevldbg::functionNamed(ctx, name);
    if (f == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff034, name);
        tevl_set_int(a->result, 0);
        return XU_OK;
    }
    if (f->flags & TEVL_FN_PROTECTED) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBG_CODESTORE);
        tevl_set_int(a->result, 0);
        return XU_OK;
    }
    std::string text;
    try {
        text = tevldbg::sourceReply(ctx, f, true, 0);
        // sourceReply leaves the response object and the outer object open, and these braces close
        // them. An empty text must stay empty, or the test below would miss it.
        if (!text.empty())
            text += "}}";
    } catch (...) {
        return XU_NOMEM;
    }
    if (text.empty()) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        tevl_set_int(a->result, 1);
        return XU_OK;
    }
    return tevl_set_text(ctx, a->result, text.data(), text.size());
}
