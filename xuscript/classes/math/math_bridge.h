/*
 * math_bridge.h - the Math rows that the function library xuefnc serves:
 * one routine that calls a library function on the values of an argument
 * array, and the two forms of method body built on it.
 *
 * A direct body passes its one array argument (ObjectArray or ValueArray)
 * as it is; a wrapped body first packs its arguments into a new
 * ObjectArray by a text of letters, one per argument: 'd' a double and 'i'
 * an integer (each as a Number), 'D' an array object as it is.
 *
 * Results: letter 'd' the library's double; 'i' that double cut toward zero
 * to 32 bits (NaN and values beyond the 32-bit range give INT32_MIN) and
 * widened. Library codes with a message become a script exception
 * (SCRIPT_THROW, the text in errorTag); other codes come back as the
 * status, errorTag untouched.
 */
#ifndef XUSC_MATH_BRIDGE_H
#define XUSC_MATH_BRIDGE_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"

/* Looks the function up by its upper-case name, flattens the array's values
 * into an argument block, calls the function, converts its result. NULL
 * array, an array of no values, nesting deeper than 256 arrays, a null or
 * unsupported element, or an unknown function: XU_ARGERROR. */
XUStatus mathCallFunction(XUScriptContext *context, const XUChar *function, XUScriptObject *array,
                          char resultLetter, cVal *result);

/* The wrapped form: the arguments packed by letters, then mathCallFunction. */
XUStatus mathCallWrapped(XUScriptContext *context, const XUChar *function, const char *letters,
                         cVal *args, int numargs, char resultLetter, cVal *result);

template <const XUChar *function, char resultLetter>
XUStatus mathDirectMember(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                          cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return mathCallFunction(context, function, args[0].objectValue, resultLetter, result);
}

template <const XUChar *function, const char *letters, char resultLetter>
XUStatus mathWrappedMember(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *result)
{
    return mathCallWrapped(context, function, letters, args, numargs, resultLetter, result);
}

#endif /* XUSC_MATH_BRIDGE_H */
