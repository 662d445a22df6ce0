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
#include "temp_dir.h"

#include <cstdio>
#include <string>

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
        dir_.put(name + ".c", xutest::utf8(module));
        dir_.put(name + ".map",
                 "{\n  global: xuextent; xuextver; xuvercn1; " + name + ";\n  local: *;\n};\n");
        std::string command = std::string(XUSC_MODULE_COMPILE) + " -o " + dir_.at(name + ".so") + " " +
                              dir_.at(name + ".c") + " " + XUSC_MODULE_LINK +
                              " -Wl,--version-script=" + dir_.at(name + ".map") + " > " +
                              dir_.at(name + ".log") + " 2>&1";
        int rc = std::system(command.c_str());
        errors = dir_.get(name + ".log");
        return rc == 0;
    }

private:
    TempDir dir_;
};

} // namespace xusctest

#endif /* XUSC_CODEGEN_FIXTURE_H */
