/*
 * string_methods.cc - the instance rows of the String class and the class
 * rows that follow its constructors, with the method bodies the language
 * package hands out (addEntities, trimWhitespace). The instance table
 * holds the destructor; the methods join it in class-record order.
 */
#include "scstring.h"

namespace {

XUScriptFunction gInstanceRows[] = {
    {XUScriptDestructorName, u"()v", stringDestructor},
};

} // namespace

XUScriptFunction *const stringMethodRows = gInstanceRows;
const int32_t stringMethodRowCount =
    static_cast<int32_t>(sizeof gInstanceRows / sizeof gInstanceRows[0]);
const XUScriptFunction *const stringClassMethodRows = nullptr;
const int32_t stringClassMethodRowCount = 0;

XUStatus stringAddEntities(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    return XU_ARGERROR;
}

XUStatus stringTrimWhitespace(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    return XU_ARGERROR;
}

/* No Collator class yet: no collator. */
XUScriptObject *newCollator(XUScriptContext *, const XUChar *, int, XUStatus *status)
{
    if (status != nullptr)
        *status = XU_ARGERROR;
    return nullptr;
}
