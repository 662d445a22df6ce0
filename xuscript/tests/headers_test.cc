// The script engine headers as the engine's own C++ sources see them, and
// the module macros checked from C.
#define XUSC_NO_MODULE_MACROS
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscpkg.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" int xuscTestModuleMacros(void);

// Module macros must not leak into engine sources, whose routines reuse the
// names generated code calls through.
#if defined(newObject) || defined(engineFindAndCall) || defined(LANG_PKG_METHOD) || \
    defined(ParseOK) || defined(STGLEN)
#error "module macros visible with XUSC_NO_MODULE_MACROS"
#endif

namespace {

TEST(ScriptHeaders, ModuleMacrosReachTheirSlots)
{
    EXPECT_EQ(xuscTestModuleMacros(), 0);
}

TEST(ScriptHeaders, MissingValueHasItsBytes)
{
    double missing = xuscMissingValue();
    uint8_t bytes[8];
    std::memcpy(bytes, &missing, sizeof bytes);
    const uint8_t want[8] = {0, 0, 0, 0, 0, 0xD1, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(bytes, want, 8), 0);
    EXPECT_NE(missing, missing); // a NaN
}

// The run state fills the gap between the package list and outputInfo
// exactly; a field added there must not shift what compiled modules read.
TEST(ScriptHeaders, RunStateFitsBeforeOutputInfo)
{
    EXPECT_EQ(offsetof(XUScriptContext, currentStatement), 856u);
    EXPECT_LE(offsetof(XUScriptContext, functionFrames) + sizeof(void *),
              offsetof(XUScriptContext, outputInfo));
    EXPECT_EQ(offsetof(XUScriptContext, runReserved) + sizeof(((XUScriptContext *)0)->runReserved),
              offsetof(XUScriptContext, outputInfo));
    EXPECT_EQ(sizeof(((XUScriptContext *)0)->activeFlags), 100u);
    EXPECT_EQ(sizeof(((XUScriptContext *)0)->loopFrames) / sizeof(LoopFrame), 50u);
    EXPECT_EQ(sizeof(((XUScriptContext *)0)->tryFrames) / sizeof(TryFrame), 50u);
}

// The 24 operation slots stand between globals and outputVector, in order.
TEST(ScriptHeaders, ContextSlotsAreContiguous)
{
    EXPECT_EQ(offsetof(XUScriptContext, destroyContext), offsetof(XUScriptContext, globals) + 8);
    EXPECT_EQ(offsetof(XUScriptContext, outputVector) - offsetof(XUScriptContext, destroyContext),
              24u * sizeof(void *));
    EXPECT_EQ(offsetof(XUScriptContext, declarePackage) - offsetof(XUScriptContext, destroyContext),
              12u * sizeof(void *));
}

// The language package: 60 runtime slots after the record, then two
// extension members.
TEST(ScriptHeaders, LanguagePackageSlotCount)
{
    EXPECT_EQ(offsetof(XUScriptLanguagePackage, packageExtension) -
                  offsetof(XUScriptLanguagePackage, newObjArray),
              60u * sizeof(void *));
    EXPECT_EQ(offsetof(XUScriptLanguagePackage, newObjArray), sizeof(XUScriptPackage));
}

TEST(ScriptHeaders, StatusFamilyIsContiguous)
{
    // 78 codes from 0x81ffc001 upward in one run.
    EXPECT_EQ(SCRIPT_THIS_IN_STATIC - SCRIPT_PARSE_BADTAG, 77);
    EXPECT_EQ(static_cast<uint32_t>(SCRIPT_THROW), 0x81ffc036u);
    EXPECT_EQ(static_cast<uint32_t>(SCRIPT_CANCELLED), 0x81ffc04du);
    EXPECT_EQ(StmtNone, 44);
    EXPECT_EQ(XUSC_LANG_CLASS_COUNT, 47);
}

} // namespace
