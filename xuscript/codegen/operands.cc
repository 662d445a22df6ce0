/*
 * operands.cc - what an operand text denotes at compile time, and the C
 * forms of literal values and of variable references.
 *
 * Classification, in order: a double quote is a string, a single quote a
 * character, "-", "." or a digit a number (the engine's literal reader), a
 * keyword literal (TRUE true false FALSE NULL null NaN), a name (parameter,
 * local or global, class member, variable of the running context), and a
 * dotted name (a member of "this", a public member of a context variable's
 * object, a static member of a module class or of a loaded class).
 *
 * Literal values are always written from the value the engine read, never
 * from the script's text: hexadecimal digits and keywords keep their value,
 * type suffixes go, and doubles are written so that they read back exactly.
 */
#include "codegen.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace xucodegen {

namespace {

struct Keyword {
    const char16_t *text;
    char type;
    int value; /* 1 true, 0 false / NULL, -1 the missing value */
};
const Keyword kKeywords[] = {
    {u"TRUE", 'b', 1},  {u"true", 'b', 1},  {u"false", 'b', 0}, {u"FALSE", 'b', 0},
    {u"NULL", 'l', 0},  {u"null", 'l', 0},  {u"NaN", 'd', -1},
};

bool keywordLiteral(V16 text, Operand &op)
{
    for (const Keyword &k : kKeywords) {
        if (text == k.text) {
            op.kind = operandLiteral;
            op.type = k.type;
            op.keyword = true;
            op.value = cVal{};
            if (k.type == 'b')
                op.value.boolValue = static_cast<XUBoolean>(k.value);
            else if (k.type == 'd')
                op.value.doubleValue = xuscMissingValue();
            return true;
        }
    }
    return false;
}

/* Step 5: a dotted name. */
XUStatus classifyDotted(CodegenState &st, V16 text, Operand &op)
{
    size_t dot = text.rfind(u'.');
    V16 prefix = text.substr(0, dot);
    V16 member = text.substr(dot + 1);

    if (st.currentClass != nullptr && !st.inStaticFunction() && prefix == u"this") {
        VariableNode *node = st.currentClass->members.find(member);
        if (node == nullptr) {
            XUStatus status = findInheritedMember(st, *st.currentClass, member, false, &node);
            if (status != XU_OK)
                return status;
        }
        if (node != nullptr) {
            op.kind = operandMember;
            op.node = node;
            op.type = node->type;
            return XU_OK;
        }
    }

    if (VariableInfo *variable = findContextVariable(st, prefix)) {
        if (variable->type != 'l')
            return SCRIPT_VAR_NOTOBJECT;
        XUScriptObject *object = variable->value.cValue.objectValue;
        if (object != nullptr && object->publicMembers != nullptr) {
            for (int32_t i = 0; i < object->numPublic; ++i) {
                VariableInfo *candidate = &object->publicMembers[i];
                if (view(candidate->name) == member) {
                    op.kind = operandContextMember;
                    op.contextMember = candidate;
                    op.type = candidate->type;
                    return XU_OK;
                }
            }
        }
    }

    U16 className(prefix);
    for (int depth = 0; depth < XUSC_MAX_CLASS_DEPTH; ++depth) {
        ClassNode *cls = codegenFindClass(st, className);
        if (cls == nullptr)
            break;
        if (VariableNode *node = cls->staticConstants.find(member)) {
            op.kind = operandStaticMember;
            op.type = node->type;
            op.node = nullptr;
            if (node->type == 'l')
                op.className = node->className;
            return XU_OK;
        }
        if (!cls->hasSuperclass)
            return XU_OK; /* unknown */
        className = cls->superclassName;
    }

    XUString classText = staticString(st, className);
    XUString memberText = staticString(st, member);
    char type = 0;
    XUScriptValue value{};
    XUStatus status = st.context->scriptEngine.resolveStaticMember(st.context, &classText, &memberText,
                                                                   &type, &value);
    if (status == XU_OK) {
        op.kind = operandStaticMember;
        op.type = type;
        op.value = value.cValue;
        XUScriptObject *object = value.cValue.objectValue;
        if (type == 'l' && object != nullptr && object->classDefinition != nullptr &&
            object->classDefinition->name != nullptr)
            op.className = U16(object->classDefinition->name);
    }
    return XU_OK;
}

} // namespace

XUStatus classifyOperand(CodegenState &st, V16 text, Operand &op)
{
    op = Operand{};
    if (text.empty())
        return XU_OK;
    XUChar first = text[0];
    if (first == u'"') {
        op.kind = operandString;
        op.type = 'l';
        return XU_OK;
    }
    if (first == u'\'') {
        if (!isCharLiteral(text))
            return SCRIPT_BADVALUE;
        op.kind = operandChar;
        op.type = 'c';
        return XU_OK;
    }
    if (first == u'-' || first == u'.' || gvIsDigitT(first)) {
        XUString literal = staticString(st, text);
        char letter = 0;
        XUStatus status =
            st.context->scriptEngine.parseLiteral(st.context, &literal, &op.value, &letter);
        if (status != XU_OK)
            return status;
        op.kind = operandLiteral;
        op.type = letter;
        return XU_OK;
    }
    if (text.find(u'.') == V16::npos) {
        if (keywordLiteral(text, op))
            return XU_OK;
        Found found;
        XUStatus status = findCompileVariable(st, text, found);
        if (status != XU_OK)
            return status;
        if (found.parameter != nullptr) {
            op.kind = operandParameter;
            op.parameter = found.parameter;
            op.type = found.parameter->type;
        } else if (found.node != nullptr) {
            op.kind = found.node->isMember ? operandMember : operandDeclared;
            op.node = found.node;
            op.type = found.node->type;
        } else if (found.contextVariable != nullptr) {
            op.kind = operandContextVariable;
            op.contextVariable = found.contextVariable;
            op.type = found.contextVariable->type;
        }
        return XU_OK;
    }
    return classifyDotted(st, text, op);
}

/* ------------------------------------------------------- literal values */

namespace {

/* The shortest of 15 to 17 digits that reads back as the same double, with
 * a point or exponent so that C keeps it a double. */
U16 doubleText(double d)
{
    char buffer[40];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
        if (std::strtod(buffer, nullptr) == d)
            break;
    }
    U16 out = toU16(buffer);
    if (out.find_first_of(u".e") == U16::npos)
        out += u".0";
    return out;
}

} // namespace

void emitLiteralValue(Out &o, char type, cVal value)
{
    switch (type) {
    case 'b':
        o << (value.boolValue == 1 ? u"TRUE" : u"FALSE");
        return;
    case 'd': {
        uint64_t bits;
        std::memcpy(&bits, &value.doubleValue, sizeof bits);
        double d = value.doubleValue;
        if ((bits >> 48) == 0xffff)
            o << u"XUMACMISSING";
        else if (std::isnan(d))
            o << u"__builtin_nan(\"\")";
        else if (std::isinf(d))
            o << (d > 0 ? u"__builtin_inf()" : u"(-__builtin_inf())");
        else if (d < 0 || (d == 0 && std::signbit(d)))
            o << u"(" << doubleText(d) << u")";
        else
            o << doubleText(d);
        return;
    }
    case 'i':
        if (value.intValue == INT64_MIN)
            o << u"(-9223372036854775807L-1L)";
        else if (value.intValue < 0)
            o << u"(" << value.intValue << u")";
        else
            o << value.intValue;
        return;
    case 'u': {
        U16 digits;
        uint64_t u = value.uintValue;
        do {
            digits.insert(digits.begin(), static_cast<char16_t>(u'0' + u % 10));
            u /= 10;
        } while (u != 0);
        o << digits;
        if (value.uintValue > static_cast<uint64_t>(INT64_MAX))
            o << u"UL";
        return;
    }
    case 'l':
        if (value.objectValue == nullptr)
            o << u"NULL";
        else
            o.fail(XU_ARGERROR);
        return;
    default:
        return;
    }
}

/* ------------------------------------------------------------ references */

XUStatus formatVariableRef(CodegenState &st, const VariableNode &node, bool valueForm, U16 &out)
{
    Out o(out);
    out.clear();
    const char16_t *member = valueForm ? cellMemberName(node.type, false) : u"";
    if (node.isParameter) {
        format(o, u"args[%d]%s", {node.index, member});
    } else if (node.isMember && node.isStatic) {
        const char16_t *owner =
            st.inStaticFunction() ? u"thisClass" : u"this->object.classDefinition";
        format(o, u"%s->staticConstants[%d].value.cValue%s", {owner, node.index, member});
    } else if (node.isMember) {
        format(o, u"this->%s", {variableCName(node)});
    } else if (node.isGlobal) {
        format(o, u"((ScriptGlobals *) context->globals)->%s%s", {variableCName(node), member});
    } else {
        format(o, u"%s_V%s", {variableCName(node), member});
    }
    return o.status;
}

} // namespace xucodegen
