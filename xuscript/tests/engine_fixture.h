/*
 * engine_fixture.h - test fixtures with a running script engine.
 *
 * EngineTest loads "xuscript" by name through the kernel, as a host does,
 * and makes one native context (its own pool). Everything runs in the
 * extension's code: reach the engine through the context's slots, its
 * engine table (context->scriptEngine) and the language package's runtime
 * slots (langPackage()), and reach classes through langClass(index). The
 * engine library linked into the test binary is a second copy: its class
 * records and routines are not the extension's, so do not mix them with
 * objects of this fixture.
 *
 * EngineDirectTest builds the instance with the engine library linked into
 * the test (engineCreateInstance), so the library's routines and class
 * records (objectClass, dataClass, ...) may be called and compared directly.
 *
 * Both tear down the context and the instance and then check, through
 * KernelTest, that no pool is left. Tests that destroy `context` themselves
 * set it to nullptr.
 */
#ifndef XUSC_ENGINE_FIXTURE_H
#define XUSC_ENGINE_FIXTURE_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "engine.h"
#include "xutest.h"

#include <string>

namespace xusctest {

class EngineTestBase : public xutest::KernelTest {
protected:
    void TearDown() override
    {
        closeEngine();
        xuKernel = previousKernel;
        xutest::KernelTest::TearDown();
    }

    /* Destroys the context and releases the instance (both may be unset). */
    void closeEngine()
    {
        if (context != nullptr)
            context->destroyContext(context);
        context = nullptr;
        if (engine != nullptr)
            releaseInstance();
        engine = nullptr;
    }

    virtual void releaseInstance() = 0;

    /* A new native context of the fixture's instance (own pool). */
    XUScriptContext *newContext(void *env = nullptr, XUPoolh pool = nullptr)
    {
        return engine->createContext(engine, env, pool);
    }

    XUStringHandle strings() const { return static_cast<XUStringHandle>(engine->xustring); }

    /* A static kernel string over the text (no copy; the text must live on). */
    XUString view(const char16_t *text) const
    {
        XUString s;
        strings()->stringInitStatic(strings(), &s, nullptr, text, -1);
        return s;
    }

    static std::u16string text(const XUString *s)
    {
        return s == nullptr || s->stg == nullptr ? std::u16string()
                                                 : std::u16string(s->stg, static_cast<size_t>(s->len));
    }

    XUScriptLanguagePackage *langPackage(XUScriptContext *c = nullptr) const
    {
        XUScriptContext *in = c != nullptr ? c : context;
        return reinterpret_cast<XUScriptLanguagePackage *>(in->scriptEngine.defaultPackageDefinition);
    }

    XUScriptClass *langClass(int index, XUScriptContext *c = nullptr) const
    {
        return langPackage(c)->package.classes[index];
    }

    /* The global variable of that name, or nullptr. */
    VariableInfo *variable(const char16_t *name, XUScriptContext *c = nullptr) const
    {
        XUScriptContext *in = c != nullptr ? c : context;
        std::u16string wanted(name);
        for (VariableInfo *v = in->variables; v != nullptr; v = v->next) {
            if (text(&v->name) == wanted)
                return v;
        }
        return nullptr;
    }

    XUScriptHandle engine = nullptr;
    XUScriptContext *context = nullptr;
    XUHndlp previousKernel = nullptr;
};

/* The engine as a host sees it: loaded by name through the kernel. */
class EngineTest : public EngineTestBase {
protected:
    void SetUp() override
    {
        xutest::KernelTest::SetUp();
        previousKernel = xuKernel;
        xuKernel = h;
        openEngine();
    }

    /* Loads the engine and makes the fixture's context. */
    void openEngine()
    {
        engine = static_cast<XUScriptHandle>(xuExtensionLoad(h, u"xuscript", 8, nullptr));
        ASSERT_NE(engine, nullptr) << "xuscript did not load";
        context = newContext();
        ASSERT_NE(context, nullptr);
    }

    /* Closes the engine and starts a kernel of that configuration; the test
     * loads the engine itself afterwards (openEngine). */
    void restartKernel(XUKernelConfig cfg)
    {
        closeEngine();
        restart(cfg);
        xuKernel = h;
    }

    void releaseInstance() override { xuObjectDestroy(engine); }
};

/* The engine built from the library linked into the test. */
class EngineDirectTest : public EngineTestBase {
protected:
    void SetUp() override
    {
        xutest::KernelTest::SetUp();
        previousKernel = xuKernel;
        xuKernel = h;
        engine = static_cast<XUScriptHandle>(engineCreateInstance(h, nullptr));
        ASSERT_NE(engine, nullptr) << "the engine instance was not made";
        context = newContext();
        ASSERT_NE(context, nullptr);
    }

    void releaseInstance() override { engineRealDestroy(engine); }
};

} // namespace xusctest

#endif /* XUSC_ENGINE_FIXTURE_H */
