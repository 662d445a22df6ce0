/*
 * typenames.cc - the type names of declarations and casts with their type
 * letters. The second "unsigned" row is never reached; "long" is the 64-bit
 * signed integer, as "int" is.
 */
#include "objects.h"

extern "C" const ScriptTypeName scriptTypeNameTable[] = {
    {u"boolean", 7, C_BOOLEAN},
    {u"char", 4, C_CHAR},
    {u"int", 3, C_INTEGER},
    {u"uint", 4, C_UINTEGER},
    {u"unsigned", 8, C_UINTEGER},
    {u"double", 6, C_DOUBLE},
    {u"long", 4, C_INTEGER},
    {u"unsigned", 8, C_UINTEGER},
    {nullptr, 0, 0},
};
