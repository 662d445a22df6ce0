/*
 * codegen_fixture.h - compiling template scripts into C modules through a
 * context's compileScript slot, building the modules with the system C
 * compiler, and loading them through the kernel.
 *
 * CodegenTest sets the code generator's options on the fixture's kernel,
 * compiles and hands back the module text, the status and the error tag.
 * ModuleBuilder writes a module into a temporary directory and builds
 * <name>.so there against the public headers and the base library, as a
 * host's build of an external module does; the kernel started with that
 * directory on its search path loads it by name.
 */
#ifndef XUSC_CODEGEN_FIXTURE_H
#define XUSC_CODEGEN_FIXTURE_H

#include "codegen_build.h"
#include "engine_fixture.h"
#include "interp_fixture.h"
#include "temp_dir.h"

#include <cstdio>
#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace xusctest {

struct CompileOptions {
    bool external = true;
    int64_t compileType = 1;
    const char16_t *moduleName = u"mymod";
    const char16_t *entryPoint = nullptr;
    const char16_t *localPackage = nullptr;
};

struct CompileResult {
    XUStatus status = XU_OK;
    std::u16string module;
    std::u16string tag;
};

class CodegenTest : public EngineTest {
protected:
    /* Compiles the script with the options; the options are removed again
     * and the context's error tag is cleared for the next compile. */
    CompileResult compile(const std::u16string &script, const CompileOptions &o = {})
    {
        CompileResult r;
        XUString moduleName = view(o.moduleName != nullptr ? o.moduleName : u"");
        XUString entryPoint = view(o.entryPoint != nullptr ? o.entryPoint : u"");
        XUString localPackage = view(o.localPackage != nullptr ? o.localPackage : u"");
        uint8_t external = o.external ? 1 : 0;
        setOption(u"xuscript.externalCompiler", XU_OPT_BYTE, &external, 1);
        setAddress(u"xuscript.moduleName", o.moduleName != nullptr ? &moduleName : nullptr);
        setAddress(u"xuscript.entryPoint", o.entryPoint != nullptr ? &entryPoint : nullptr);
        setAddress(u"xuscript.localPackageName", o.localPackage != nullptr ? &localPackage : nullptr);
        uint64_t type = static_cast<uint64_t>(o.compileType);
        setOption(u"xuscript.compileType", XU_OPT_BYTES, &type, 8);

        XUString source;
        strings()->stringInitStatic(strings(), &source, nullptr, script.data(),
                                    static_cast<XUStrSize>(script.size()));
        XUString *output = strings()->stringCreate(strings(), context->pool, u"", 0, TRUE);
        void *compiled = nullptr;
        r.status = context->compileScript(context, &source, &compiled, output);
        engineReleaseSharedRecord(compiled); /* an in-process compile's record */
        r.module = text(output);
        output->extHandle->stringDestroy(output);
        r.tag = text(context->errorTag);
        if (context->errorTag != nullptr) {
            context->errorTag->extHandle->stringDestroy(context->errorTag);
            context->errorTag = nullptr;
        }
        for (const char16_t *key : {u"xuscript.externalCompiler", u"xuscript.moduleName",
                                    u"xuscript.entryPoint", u"xuscript.localPackageName",
                                    u"xuscript.compileType"})
            xuOptionDelete(h, key, std::char_traits<char16_t>::length(key));
        return r;
    }

private:
    void setOption(const char16_t *key, int type, const void *value, size_t bytes)
    {
        ASSERT_EQ(xuOptionSet(h, key, std::char_traits<char16_t>::length(key), XU_OPT_SCOPE_PROCESS,
                              type, value, bytes, 0, 0),
                  XU_OK);
    }
    void setAddress(const char16_t *key, XUString *value)
    {
        if (value != nullptr)
            setOption(key, XU_OPT_BYTES, &value, sizeof value);
    }
};

/* Builds modules into one temporary directory. */
class ModuleBuilder {
public:
    ModuleBuilder() : dir_("xusccg") {}

    const std::string &directory() const { return dir_.path; }

    /* Writes <name>.c (UTF-8) and builds <name>.so; false with the
     * compiler's messages in errors when it fails. */
    bool build(const std::string &name, const std::u16string &module, std::string &errors)
    {
        return buildBatch(name, {{name, module}}, errors);
    }

    /* Builds several modules with one compiler run into <batch>.so, which
     * each module's <name>.so links to: the kernel finds each by its name
     * and its factory by that name in the shared object. */
    bool buildBatch(const std::string &batch,
                    const std::vector<std::pair<std::string, std::u16string>> &modules,
                    std::string &errors)
    {
        std::string sources, exported;
        for (const auto &[name, module] : modules) {
            dir_.put(name + ".c", xutest::utf8(module));
            sources += " " + dir_.at(name + ".c");
            exported += " " + name + ";";
        }
        dir_.put(batch + ".map",
                 "{\n  global: xuextent; xuextver; xuvercn1;" + exported + "\n  local: *;\n};\n");
        std::string command = std::string(XUSC_MODULE_COMPILE) + " -o " + dir_.at(batch + ".so") + sources +
                              " " + XUSC_MODULE_LINK + " -Wl,--version-script=" + dir_.at(batch + ".map") +
                              " > " + dir_.at(batch + ".log") + " 2>&1";
        int rc = std::system(command.c_str());
        errors = dir_.get(batch + ".log");
        if (rc != 0)
            return false;
        for (const auto &entry : modules) {
            if (entry.first != batch)
                std::filesystem::create_symlink(batch + ".so", dir_.at(entry.first + ".so"));
        }
        return true;
    }

private:
    TempDir dir_;
};

/* Variables a host declares before the compile and before each run: they
 * are found only at run time, through the module's helpers. */
inline void declareHostVariables(XUScriptContext *c)
{
    XUStringHandle x = c->xustring;
    XUString name;
    x->stringInitStatic(x, &name, nullptr, u"hostCount", 9);
    cVal count{};
    count.intValue = 5;
    ASSERT_EQ(c->declareVariable(c, &name, 'i', count, FALSE), XU_OK);
    XUString *arguments = c->newStringArray(x, c->pool, 1);
    ASSERT_NE(arguments, nullptr);
    XUString initial;
    x->stringInitStatic(x, &initial, nullptr, u"\"host\"", 6);
    ASSERT_EQ(c->formatArgumentText(nullptr, arguments, 0, &initial, nullptr, FALSE), XU_OK);
    XUString textName, className;
    x->stringInitStatic(x, &textName, nullptr, u"hostText", 8);
    x->stringInitStatic(x, &className, nullptr, u"String", 6);
    ASSERT_EQ(c->declareObjectVariable(c, &textName, &className, arguments, 1, FALSE), XU_OK);
    c->freeStringArray(arguments, 1);
}

/* One script run both ways: by the interpreter and as a module built by
 * the C compiler. */
struct ScriptPair {
    std::string name;      /* module name */
    std::u16string text;
    XUStatus compileStatus = XU_OK;
    std::u16string compileTag;
    std::u16string module;
    std::string buildErrors; /* of its batch, when that did not build */
    std::string batch;       /* the shared object it was built into */
    bool built = false;
    RunResult interpreted;
    RunResult compiled;
};

class ModuleRunTest : public CodegenTest {
protected:
    /* The kernel again, with the modules' directory on its search path. */
    void reopenWith(const ModuleBuilder &builder)
    {
        dirs_[0] = builder.directory().c_str();
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        cfg.extensionDirs = dirs_;
        restartKernel(cfg);
        openEngine();
    }

    static XUStatus collect(XUScriptContext *, XUChar *text, XUStrSize length, void *info)
    {
        static_cast<std::u16string *>(info)->append(text, static_cast<size_t>(length));
        return XU_OK;
    }

    /* Loads the script module by name and runs its _scriptMain in a new
     * context. */
    RunResult runModule(const std::string &name)
    {
        using Entry = XUStatus (*)(XUScriptContext *, void *);
        using ScriptDefinition = void (*)(void **, void **, XUChar **);
        RunResult r;
        std::u16string wide(name.begin(), name.end());
        auto *module = static_cast<XUScriptPackageExtension *>(xuExtensionLoad(h, wide.data(), wide.size(), nullptr));
        EXPECT_NE(module, nullptr) << name;
        if (module == nullptr)
            return r;
        void *entry = nullptr, *getLocalPackage = nullptr;
        XUChar *localPackageName = nullptr;
        reinterpret_cast<ScriptDefinition>(
            reinterpret_cast<void (*)()>(module->functions.getDefinition))(&entry, &getLocalPackage,
                                                                           &localPackageName);
        XUScriptContext *c = newContext();
        if (prepareContext != nullptr)
            prepareContext(c);
        c->outputVector = collect;
        c->outputInfo = &r.output;
        r.status = reinterpret_cast<Entry>(entry)(c, nullptr);
        r.errorTag = text(c->errorTag);
        c->destroyContext(c);
        xuObjectDestroy(module);
        return r;
    }

    /* Compiles every script, builds the modules in batches (several
     * compiler runs at once), then runs each script in the interpreter and
     * its module, each in a context of its own. A script module (compile
     * type 1) is loaded by the kernel, one to a batch; with entryPoints the
     * scripts are compiled as plain entry points named after them (compile
     * type 0), many to one shared object, and called from it. */
    void runBoth(std::vector<ScriptPair> &scripts, size_t perBatch = 1, unsigned jobs = 4,
                 bool entryPoints = false)
    {
        if (!entryPoints)
            perBatch = 1;
        if (prepareContext != nullptr)
            prepareContext(context);
        for (ScriptPair &s : scripts) {
            std::u16string moduleName(s.name.begin(), s.name.end());
            CompileOptions o;
            o.moduleName = moduleName.c_str();
            if (entryPoints) {
                o.compileType = 0;
                o.entryPoint = moduleName.c_str();
            }
            CompileResult r = compile(s.text, o);
            s.compileStatus = r.status;
            s.compileTag = r.tag;
            s.module = std::move(r.module);
        }
        ModuleBuilder builder;
        std::vector<std::vector<ScriptPair *>> batches;
        for (ScriptPair &s : scripts) {
            if (s.compileStatus != XU_OK)
                continue;
            if (batches.empty() || batches.back().size() >= perBatch)
                batches.emplace_back();
            batches.back().push_back(&s);
            s.batch = batches.back().front()->name + "_batch";
        }
        size_t next = 0;
        std::mutex lock;
        auto worker = [&] {
            for (;;) {
                size_t k;
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (next == batches.size())
                        return;
                    k = next++;
                }
                std::vector<std::pair<std::string, std::u16string>> modules;
                for (ScriptPair *s : batches[k])
                    modules.emplace_back(s->name, s->module);
                std::string errors;
                bool ok = builder.buildBatch(batches[k].front()->batch, modules, errors);
                for (ScriptPair *s : batches[k]) {
                    s->built = ok;
                    if (!ok)
                        s->buildErrors = errors;
                }
            }
        };
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < std::max(1u, jobs); ++i)
            threads.emplace_back(worker);
        for (auto &t : threads)
            t.join();

        reopenWith(builder);
        std::vector<void *> opened;
        std::string openedBatch;
        for (ScriptPair &s : scripts) {
            XUScriptContext *c = newContext();
            if (prepareContext != nullptr)
                prepareContext(c);
            s.interpreted = runTemplate(c, s.text);
            c->destroyContext(c);
            if (!s.built)
                continue;
            if (!entryPoints) {
                s.compiled = runModule(s.name);
                continue;
            }
            if (s.batch != openedBatch) {
                openedBatch = s.batch;
                std::string path = builder.directory() + "/" + s.batch + ".so";
                opened.push_back(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
                EXPECT_NE(opened.back(), nullptr) << path << ": " << dlerror();
            }
            s.compiled = runEntry(opened.back(), s.name);
        }
        for (void *dl : opened) {
            if (dl != nullptr)
                dlclose(dl);
        }
    }

    /* The entry point of that name in the shared object, run in a new
     * context. */
    RunResult runEntry(void *dl, const std::string &name)
    {
        using Entry = XUStatus (*)(XUScriptContext *, void *);
        RunResult r;
        auto entry = dl != nullptr ? reinterpret_cast<Entry>(dlsym(dl, name.c_str())) : nullptr;
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr)
            return r;
        XUScriptContext *c = newContext();
        if (prepareContext != nullptr)
            prepareContext(c);
        c->outputVector = collect;
        c->outputInfo = &r.output;
        r.status = entry(c, nullptr);
        r.errorTag = text(c->errorTag);
        c->destroyContext(c);
        return r;
    }

    /* Status and output agree, and so does the error tag of a failed run. */
    static ::testing::AssertionResult agree(const ScriptPair &s)
    {
        auto fail = [&s](const char *what) {
            return ::testing::AssertionFailure()
                   << s.name << ": " << what << "\nscript:\n" << xutest::utf8(s.text) << "\ninterpreter: status 0x"
                   << std::hex << static_cast<uint32_t>(s.interpreted.status) << " tag ["
                   << xutest::utf8(s.interpreted.errorTag) << "]\n[" << xutest::utf8(s.interpreted.output)
                   << "]\nmodule: status 0x" << static_cast<uint32_t>(s.compiled.status) << " tag ["
                   << xutest::utf8(s.compiled.errorTag) << "]\n[" << xutest::utf8(s.compiled.output) << "]";
        };
        if (s.compileStatus != XU_OK)
            return ::testing::AssertionFailure() << s.name << ": compile status 0x" << std::hex
                                                 << static_cast<uint32_t>(s.compileStatus) << " at ["
                                                 << xutest::utf8(s.compileTag) << "]\n" << xutest::utf8(s.text);
        if (!s.built)
            return ::testing::AssertionFailure() << s.name << ": the module did not build\n"
                                                 << xutest::utf8(s.text) << "\n" << s.buildErrors;
        if (s.interpreted.parseStatus != XU_OK)
            return fail("the interpreter refused the script");
        if (s.compiled.status != s.interpreted.status)
            return fail("status differs");
        if (s.compiled.output != s.interpreted.output)
            return fail("output differs");
        if (s.compiled.status != XU_OK && s.compiled.errorTag != s.interpreted.errorTag)
            return fail("error tag differs");
        return ::testing::AssertionSuccess();
    }

    /* Called on the compiling context and on every context a run gets. */
    void (*prepareContext)(XUScriptContext *) = nullptr;

private:
    const char *dirs_[2] = {nullptr, nullptr};
};

} // namespace xusctest

#endif /* XUSC_CODEGEN_FIXTURE_H */
