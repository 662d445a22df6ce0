/*
 * atomic.cc - the Atomic class of xuscript.lang: a 64-bit counter that
 * script threads change with locked additions, without a lock of their own.
 *
 * The counter lives in a block of the object's pool, {counter, tag}: the
 * tag is 3157 while the Atomic lives and 0 after. The destructor gives the
 * block back at once, so a script that makes Atomics in a loop does not
 * grow its pool.
 */
#include "lang_util.h"

#include "gvmisc.h"

namespace {

using namespace xusclang;

constexpr size_t kBlockBytes = 2 * sizeof(int64_t);

volatile int64_t *counterOf(XUScriptObject *self)
{
    return reinterpret_cast<XUScriptAtomic *>(self)->atomic;
}

XUStatus create(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    auto *atomic = reinterpret_cast<XUScriptAtomic *>(self);
    auto *block = static_cast<int64_t *>(xumAlloc(self->pool, kBlockBytes, 0));
    if (block == nullptr)
        return XU_NOMEM;
    block[0] = args != nullptr && numargs >= 1 ? args[0].intValue : 0;
    block[1] = XUSC_ATOMIC_ALIVE;
    atomic->atomic = block;
    return XU_OK;
}

XUStatus destroy(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    auto *atomic = reinterpret_cast<XUScriptAtomic *>(self);
    volatile int64_t *block = atomic->atomic;
    if (block == nullptr)
        return XU_OK;
    block[0] = 0;
    block[1] = 0;
    atomic->atomic = nullptr;
    xumRelease(self->pool, const_cast<int64_t *>(block));
    return XU_OK;
}

XUStatus get(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    volatile int64_t *counter = counterOf(self);
    if (counter == nullptr)
        return XU_ARGERROR;
    result->intValue = __atomic_load_n(counter, __ATOMIC_RELAXED);
    return XU_OK;
}

XUStatus addBy(XUScriptObject *self, int64_t addend, cVal *result)
{
    volatile int64_t *counter = counterOf(self);
    if (counter == nullptr)
        return XU_ARGERROR;
    result->intValue = gvAtomicAdd(counter, addend);
    return XU_OK;
}

XUStatus add(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return addBy(self, args[0].intValue, result);
}

XUStatus subtract(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    /* Negation wraps like the addition itself. */
    return addBy(self, static_cast<int64_t>(0 - args[0].uintValue), result);
}

XUStatus increment(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    return addBy(self, 1, result);
}

XUStatus decrement(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    return addBy(self, -1, result);
}

XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", destroy},
    {u"atomicGet", u"()i", get},
    {u"atomicAdd", u"(i)i", add},
    {u"atomicSubtract", u"(i)i", subtract},
    {u"atomicIncrement", u"()i", increment},
    {u"atomicDecrement", u"()i", decrement},
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"()v", create},
    {XUScriptConstructorName, u"(i)v", create},
};

XUScriptClassNativeMember gMembers[] = {
    {u"int64_t *", u"atomic", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass atomicClass = {u"Atomic",
                             nullptr,
                             nullptr,
                             0,
                             gMethods,
                             XUSC_ROW_COUNT(gMethods),
                             gClassMethods,
                             XUSC_ROW_COUNT(gClassMethods),
                             nullptr,
                             0,
                             static_cast<int32_t>(sizeof(XUScriptAtomic)),
                             u"XUScriptAtomic",
                             gMembers};
