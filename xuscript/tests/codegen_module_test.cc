// Modules the code generator writes, built with the C compiler and loaded by
// the kernel: a script module's _scriptMain writes what the interpreter
// writes for the same script, and a package module serves an interpreted
// script that declares its package.
#include "codegen_fixture.h"
#include "interp_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using xusctest::CodegenTest;
using xusctest::CompileOptions;
using xusctest::CompileResult;
using xusctest::ModuleBuilder;
using xusctest::RunResult;
using xutest::narrow;

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

XUStatus collect(XUScriptContext *, XUChar *text, XUStrSize length, void *info)
{
    static_cast<std::u16string *>(info)->append(text, static_cast<size_t>(length));
    return XU_OK;
}

struct Script {
    std::string name;       /* module name */
    std::u16string text;
    RunResult interpreted;
};

using Entry = XUStatus (*)(XUScriptContext *, void *);
using ScriptDefinition = void (*)(void **, void **, XUChar **);

class CodegenModuleTest : public CodegenTest {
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

    /* Loads the module by name and runs its _scriptMain in a new context. */
    RunResult runModule(const std::string &name)
    {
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
        EXPECT_EQ(getLocalPackage, nullptr) << name;
        XUScriptContext *c = newContext();
        c->outputVector = collect;
        c->outputInfo = &r.output;
        r.status = reinterpret_cast<Entry>(entry)(c, nullptr);
        r.errorTag = text(c->errorTag);
        c->destroyContext(c);
        xuObjectDestroy(module);
        return r;
    }

private:
    const char *dirs_[2] = {nullptr, nullptr};
};

TEST_F(CodegenModuleTest, CorpusModulesWriteWhatTheInterpreterWrites)
{
    std::vector<Script> scripts;
    for (const auto &e : std::filesystem::directory_iterator(XUSC_CORPUS_DIR)) {
        if (e.path().extension() == ".xus")
            scripts.push_back({"cg_" + e.path().stem().string(), xutest::wide(readFile(e.path())), {}});
    }
    std::sort(scripts.begin(), scripts.end(), [](auto &a, auto &b) { return a.name < b.name; });
    ASSERT_GE(scripts.size(), 5u);

    ModuleBuilder builder;
    for (Script &s : scripts) {
        std::u16string moduleName(s.name.begin(), s.name.end());
        CompileOptions o;
        o.moduleName = moduleName.c_str();
        CompileResult r = compile(s.text, o);
        ASSERT_EQ(r.status, XU_OK) << s.name << ": " << narrow(r.tag);
        std::string errors;
        EXPECT_TRUE(builder.build(s.name, r.module, errors)) << s.name << ":\n" << errors;
        // The interpreter runs each script in a context of its own.
        XUScriptContext *c = newContext();
        s.interpreted = xusctest::runTemplate(c, s.text);
        c->destroyContext(c);
    }

    reopenWith(builder);
    bool divided = false;
    for (const Script &s : scripts) {
        RunResult compiled = runModule(s.name);
        EXPECT_EQ(compiled.status, s.interpreted.status) << s.name << ": " << narrow(compiled.errorTag);
        EXPECT_EQ(narrow(compiled.output), narrow(s.interpreted.output)) << s.name;
        divided = divided || compiled.status == SCRIPT_BADVALUE;
    }
    EXPECT_TRUE(divided) << "the corpus divides by zero once";
}

TEST_F(CodegenModuleTest, PackageModuleServesAnInterpretedScript)
{
    CompileOptions o;
    o.compileType = 3;
    CompileResult r = compile(xutest::wide(readFile(std::string(XUSC_CORPUS_DIR) + "/package/shop.xus")), o);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    ASSERT_NE(r.module.find(u"XUExtensionh shoppkg( XUHndlp handle,XUJnlh journal )"), std::u16string::npos);
    ModuleBuilder builder;
    std::string errors;
    ASSERT_TRUE(builder.build("shoppkg", r.module, errors)) << errors;

    reopenWith(builder);
    RunResult run = xusctest::runTemplate(
        context, u"<% package shop %><% declare Item it %><% new it=Item(\"pen\",3) %>"
                 u"<% string d %><% call d = it.describe() %><% int t = 0 %><% call t = it.total(20) %>"
                 u"[<%= d %>] <%= t %> <%= Item.LIMIT %> <%= Item.UNIT %> <%= Item.RATE %>");
    EXPECT_EQ(run.status, XU_OK) << narrow(run.errorTag);
    EXPECT_EQ(narrow(run.output), "[pen:3] 10 10 pcs 2.5");
}

} // namespace
