/*
 * pending_classes.cc - static class records of the xuscript.lang classes
 * whose own class files come later: each has its name and superclass and no
 * rows yet, so the class list is complete and class names resolve.
 */
#include "engine.h"

namespace {

constexpr int32_t kObjectSize = static_cast<int32_t>(sizeof(XUScriptObject));

constexpr XUScriptClass placeholder(const XUChar *name, XUScriptClass *superClass = nullptr,
                                    int32_t instanceSize = kObjectSize,
                                    const XUChar *structureName = nullptr)
{
    return XUScriptClass{name,    superClass, nullptr,      0,
                         nullptr, 0,          nullptr,      0,
                         nullptr, 0,          instanceSize, structureName,
                         nullptr};
}

} // namespace

XUScriptClass mathClass = placeholder(u"Math");
XUScriptClass processClass = placeholder(u"Process");
XUScriptClass loggerClass = placeholder(u"Logger");
