/*
 * interp_fixture.h - runs template text through a context's slots as a
 * host does: parseTemplate, beginRun, runStatements until it hands back no
 * more text (each text collected and destroyed), endRun, freeStatements.
 *
 * InterpTest drives the engine loaded through the kernel (the host's view);
 * InterpDirectTest the engine library linked into the test, for tests that
 * put their own package on the context.
 */
#ifndef XUSC_INTERP_FIXTURE_H
#define XUSC_INTERP_FIXTURE_H

#include "engine_fixture.h"

#include <functional>
#include <string>

namespace xusctest {

/* What one run gave. */
struct RunResult {
    XUStatus parseStatus = XU_OK;
    XUStatus status = XU_OK;   /* of the run (parse failures leave it XU_OK) */
    std::u16string output;     /* every text, in order */
    std::u16string errorTag;   /* the context's errorTag afterwards */
    int texts = 0;             /* how many texts the run handed back */
};

/* Parses and runs the template in the context; at most maxTexts texts are
 * taken, and beforeStep (when given) is told how many were taken before
 * each runStatements. The run is ended and the list freed in every case. */
inline RunResult runTemplate(XUScriptContext *context, const std::u16string &source,
                             int maxTexts = 100000,
                             const std::function<void(int texts)> &beforeStep = {})
{
    RunResult r;
    XUStringHandle strings = context->xustring;
    XUString text;
    strings->stringInitStatic(strings, &text, nullptr, source.data(),
                              static_cast<XUStrSize>(source.size()));
    auto tagOf = [context] {
        XUString *t = context->errorTag;
        return t == nullptr || t->stg == nullptr ? std::u16string()
                                                 : std::u16string(t->stg, static_cast<size_t>(t->len));
    };
    ScriptStatement *list = nullptr;
    r.parseStatus = context->parseTemplate(context, &text, &list);
    if (r.parseStatus != XU_OK) {
        r.errorTag = tagOf();
        return r;
    }
    EXPECT_EQ(context->beginRun(context, list), XU_OK);
    for (int i = 0; i < maxTexts; ++i) {
        if (beforeStep)
            beforeStep(r.texts);
        XUString *out = nullptr;
        r.status = context->runStatements(context, &out);
        if (out != nullptr) {
            r.output += std::u16string(out->stg, static_cast<size_t>(out->len));
            ++r.texts;
            out->extHandle->stringDestroy(out);
        }
        if (r.status != XU_OK || out == nullptr)
            break;
    }
    r.errorTag = tagOf();
    context->endRun(context);
    context->freeStatements(context, list);
    return r;
}

/* One run of a list the caller parsed: beginRun, every text collected and
 * destroyed, endRun. *status gets the status the run ended with. */
inline std::u16string runList(XUScriptContext *context, ScriptStatement *list,
                              XUStatus *status = nullptr)
{
    std::u16string all;
    XUStatus ended = context->beginRun(context, list);
    XUString *out = nullptr;
    while (ended == XU_OK && (ended = context->runStatements(context, &out)) == XU_OK &&
           out != nullptr) {
        all += std::u16string(out->stg, static_cast<size_t>(out->len));
        out->extHandle->stringDestroy(out);
    }
    context->endRun(context);
    if (status != nullptr)
        *status = ended;
    return all;
}

class InterpTest : public EngineTest {
protected:
    RunResult run(const std::u16string &source, int maxTexts = 100000)
    {
        return runTemplate(context, source, maxTexts);
    }
    std::u16string tag() const { return text(context->errorTag); }
};

class InterpDirectTest : public EngineDirectTest {
protected:
    RunResult run(const std::u16string &source, int maxTexts = 100000)
    {
        return runTemplate(context, source, maxTexts);
    }
};

/* gtest prints u16 strings poorly: compare through UTF-8. */
inline std::string narrow(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

/* A template, what its run must end with and write, and (when given) the
 * errorTag it must leave. */
struct TemplateCase {
    const char *what;
    const char16_t *source;
    XUStatus status;
    const char16_t *output;
    const char16_t *tag; /* nullptr: not looked at */
};

/* How the case's tag is held against the errorTag. */
enum class TagMatch { Whole, Beginning };

/* The run of one case against what the case expects. */
inline void expectRun(const RunResult &r, const TemplateCase &c, TagMatch match = TagMatch::Whole)
{
    EXPECT_EQ(r.parseStatus, XU_OK) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what << ": status 0x" << std::hex << r.status << " tag "
                                  << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), narrow(c.output)) << c.what;
    if (c.tag == nullptr)
        return;
    if (match == TagMatch::Whole)
        EXPECT_EQ(narrow(r.errorTag), narrow(c.tag)) << c.what;
    else
        EXPECT_EQ(narrow(r.errorTag).rfind(narrow(c.tag), 0), 0u) << c.what << ": "
                                                                  << narrow(r.errorTag);
}

} // namespace xusctest

#endif /* XUSC_INTERP_FIXTURE_H */
