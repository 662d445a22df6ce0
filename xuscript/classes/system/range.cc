/*
 * range.cc - the Range class of xuscript.lang: a start position and a
 * length over unsigned 64-bit positions with a not-found flag. Arithmetic
 * wraps; a not-found Range refuses the operations that would compute with
 * its position.
 */
#include "engine.h"
#include "objects.h"
#include "../lang/lang_util.h"

namespace {

using xusclang::setBoolean;

// Each row casts the object to its XUScriptRange, works on the three fields there and answers
// through the result cell, so a Range keeps no derived state. Plain getters and setters ignore the
// not-found flag, which lets a script repair a Range by setting the position and clearing the
// flag. Enlarging, shrinking, the end position and the adjacency tests first pass through usable,
// and the two tests against another Range then through otherRange. A row that refuses returns
// XU_ARGERROR and leaves fields and result untouched. The tables at the end bind the rows to their
// script names and signatures.
XUScriptRange *asRange(XUScriptObject *object) { return reinterpret_cast<XUScriptRange *>(object); }

// A null result cell means the value is dropped; the row that asked still reports XU_OK.
void setUnsigned(cVal *result, XUScriptUnsigned value)
{
    if (result != nullptr)
        result->uintValue = value;
}

// Any nonzero value counts as true, so the rows that store the flag reduce it to TRUE or FALSE
// through this test.
bool truth(const cVal &v) { return v.boolValue != 0; }

XUStatus rangeCreate(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    // The count is checked before the first field is written, so a refused construction leaves the
    // object as it was. The values themselves are not checked: length 0 and a position near the
    // top of the range are both accepted.
    if (args == nullptr || numargs < 3)
        return XU_ARGERROR;
    XUScriptRange *r = asRange(object);
    r->position = args[0].uintValue;
    r->length = args[1].uintValue;
    r->notFound = truth(args[2]) ? TRUE : FALSE;
    return XU_OK;
}

XUStatus rangePosition(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    setUnsigned(result, asRange(object)->position);
    return XU_OK;
}

XUStatus rangeLength(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    setUnsigned(result, asRange(object)->length);
    return XU_OK;
}

XUStatus rangeNotFound(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    setBoolean(result, asRange(object)->notFound != FALSE);
    return XU_OK;
}

XUStatus rangeSetPosition(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                          cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // The not-found flag stays as it is; a script that gives a position to a not-found Range must
    // clear the flag with setNotFound as well.
    asRange(object)->position = args[0].uintValue;
    return XU_OK;
}

XUStatus rangeSetNotFound(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                          cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    asRange(object)->notFound = truth(args[0]) ? TRUE : FALSE;
    return XU_OK;
}

XUStatus rangeSetLength(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    asRange(object)->length = args[0].uintValue;
    return XU_OK;
}

XUStatus rangeEquals(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    XUScriptObject *other = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (other == nullptr) {
        setBoolean(result, false);
        return XU_OK;
    }
    // The class pointer is compared directly, so only an argument of exactly this class is
    // compared by value. An instance of a derived class falls through to the identity test below.
    if (other->classDefinition == &rangeClass) {
        XUScriptRange *a = asRange(object);
        XUScriptRange *b = asRange(other);
        // Position and length count even when both sides are not found: two such Ranges with
        // positions 0 and 7 are unequal. The flags are compared as truth values, not as raw
        // numbers.
        setBoolean(result, a->position == b->position && a->length == b->length &&
                            (a->notFound != FALSE) == (b->notFound != FALSE));
        return XU_OK;
    }
    /* Range's superclass is Object, whose equality is identity. Asking the
     * engine for the superclass row would come back here for Range itself
     * and for every class below it. */
    setBoolean(result, other == object);
    return XU_OK;
}

XUStatus rangeContains(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // With position 10 and length 5, 14 gives 4 < 5 and is inside, while 15 gives 5 and is not.
    // The test x >= position must come first, because the unsigned difference would wrap for a
    // smaller x. A not-found Range answers FALSE here instead of being refused.
    XUScriptRange *r = asRange(object);
    XUScriptUnsigned x = args[0].uintValue;
    /* x - p < n also holds where p + n wraps. */
    setBoolean(result,
               !r->notFound && r->length > 0 && x >= r->position && x - r->position < r->length);
    return XU_OK;
}

/* The operations that compute with the position refuse a not-found Range. */
XUStatus usable(XUScriptObject *object, cVal *args, int numargs, int wanted)
{
    // The flag is tested before the arguments. With wanted 0 the arguments are not looked at,
    // which suits endPosition and the rows that leave that check to otherRange.
    if (asRange(object)->notFound)
        return XU_ARGERROR;
    if (wanted > 0 && (args == nullptr || numargs < wanted))
        return XU_ARGERROR;
    return XU_OK;
}

XUStatus rangeEnlarge(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    XUStatus status = usable(object, args, numargs, 1);
    // Only the length grows; the position stays. The sum wraps at 64 bits.
    if (status == XU_OK)
        asRange(object)->length += args[0].uintValue;
    return status;
}

XUStatus rangeShrink(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    XUStatus status = usable(object, args, numargs, 1);
    if (status == XU_OK) {
        XUScriptRange *r = asRange(object);
        XUScriptUnsigned x = args[0].uintValue;
        // The length stops at 0 instead of wrapping: a length of 5 shrunk by 3 leaves 2, shrunk by
        // 8 leaves 0.
        r->length = x > r->length ? 0 : r->length - x;
    }
    return status;
}

XUStatus rangeEndPosition(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                          cVal *result)
{
    XUStatus status = usable(object, args, numargs, 0);
    if (status == XU_OK) {
        XUScriptRange *r = asRange(object);
        // This is the last position inside the Range: position 10 and length 5 give 14. An empty
        // Range gives the position before its start, and at position 0 that wraps to the highest
        // value.
        setUnsigned(result, r->position + r->length - 1);
    }
    return status;
}

/* The other Range of an adjacency test: NULL answers FALSE, a not-found
 * one is refused. */
XUStatus otherRange(cVal *args, int numargs, XUScriptRange **other)
{
    *other = nullptr;
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObject *o = args[0].objectValue;
    // A null other with XU_OK is a valid outcome, so callers test the status first and then the
    // pointer before they read its fields.
    if (o == nullptr)
        return XU_OK;
    if (!instanceOf(o, &rangeClass))
        return XU_ARGERROR;
    *other = asRange(o);
    return (*other)->notFound ? XU_ARGERROR : XU_OK;
}

XUStatus rangeEndAdjacentRange(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                               cVal *result)
{
    XUStatus status = usable(object, args, numargs, 0);
    XUScriptRange *other = nullptr;
    if (status == XU_OK)
        status = otherRange(args, numargs, &other);
    if (status == XU_OK) {
        XUScriptRange *r = asRange(object);
        // The sum is the first position after this Range: 10 with length 5 is end-adjacent to a
        // Range that starts at 15. The null test comes first and guards the read of other.
        setBoolean(result, other != nullptr && r->position + r->length == other->position);
    }
    return status;
}

XUStatus rangeEndAdjacentValue(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                               cVal *result)
{
    XUStatus status = usable(object, args, numargs, 1);
    if (status == XU_OK) {
        XUScriptRange *r = asRange(object);
        // Compares with the position just after the end, so 10 with length 5 answers TRUE for 15
        // and FALSE for 14.
        setBoolean(result, r->position + r->length == args[0].uintValue);
    }
    return status;
}

XUStatus rangeAdjacentValue(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                            cVal *result)
{
    XUStatus status = usable(object, args, numargs, 1);
    // Looks at the other side, the position just before the start: a Range at 10 answers TRUE for
    // 9. At position 0 the subtraction wraps to the highest value.
    if (status == XU_OK)
        setBoolean(result, asRange(object)->position - 1 == args[0].uintValue);
    return status;
}

XUStatus rangeAdjacentRange(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                            cVal *result)
{
    XUStatus status = usable(object, args, numargs, 0);
    XUScriptRange *other = nullptr;
    if (status == XU_OK)
        status = otherRange(args, numargs, &other);
    // The mirror of the end-adjacent test: the other Range must stop where this one starts, as 5
    // with length 5 does for a start at 10.
    if (status == XU_OK)
        setBoolean(result, other != nullptr &&
                            other->position + other->length == asRange(object)->position);
    return status;
}

// endAdjacent and adjacent each have two rows that differ only in the signature, so name and
// signature together identify a row. The letters must agree with the cVal member the function
// reads: u with uintValue, b with boolValue.
XUScriptFunction rangeMethods[] = {
    {u"position", u"()u", rangePosition},
    {u"length", u"()u", rangeLength},
    {u"notFound", u"()b", rangeNotFound},
    {u"setPosition", u"(u)v", rangeSetPosition},
    {u"setNotFound", u"(b)v", rangeSetNotFound},
    {u"setLength", u"(u)v", rangeSetLength},
    {u"equals", u"(lxuscript.lang.Object;)b", rangeEquals},
    {u"contains", u"(u)b", rangeContains},
    {u"enlarge", u"(u)v", rangeEnlarge},
    {u"shrink", u"(u)v", rangeShrink},
    {u"endPosition", u"()u", rangeEndPosition},
    {u"endAdjacent", u"(lxuscript.lang.Range;)b", rangeEndAdjacentRange},
    {u"endAdjacent", u"(u)b", rangeEndAdjacentValue},
    {u"adjacent", u"(u)b", rangeAdjacentValue},
    {u"adjacent", u"(lxuscript.lang.Range;)b", rangeAdjacentRange},
};

XUScriptFunction rangeStatics[] = {
    {XUScriptConstructorName, u"(uub)v", rangeCreate},
};

// The rows name the fields of XUScriptRange with their types and must follow that struct when it
// changes. The list ends with a null row because rangeClass passes no count for it.
XUScriptClassNativeMember rangeMembers[] = {
    {u"XUScriptUnsigned", u"position", C_UINTEGER, nullptr},
    {u"XUScriptUnsigned", u"length", C_UINTEGER, nullptr},
    {u"XUBoolean", u"notFound", C_BOOLEAN, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Defined outside the unnamed namespace, since its address is what equals and otherRange test a
// class against. The row counts come from the arrays, so a new row needs no change here.
XUScriptClass rangeClass = {
    u"Range",
    nullptr,
    nullptr,
    0,
    rangeMethods,
    XUSC_ROW_COUNT(rangeMethods),
    rangeStatics,
    XUSC_ROW_COUNT(rangeStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptRange)),
    u"XUScriptRange",
    rangeMembers,
};
