/*
 * source.cc - the text the compiler writes itself: the fixed prelude, the
 * define lines, the formatted appends and the structure declarations.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "format.h"
#include "imc.h"
#include "xum.h"

namespace imc {

namespace {

/* 16-bit literals are char16_t here, as the host's XUChar is. */
const char kPrelude[] =
    "typedef signed char int8_t;\n"
    "typedef unsigned char uint8_t;\n"
    "typedef short int16_t;\n"
    "typedef unsigned short uint16_t;\n"
    "typedef int int32_t;\n"
    "typedef unsigned int uint32_t;\n"
    "#ifndef __CUDA__\n"
    "typedef long long int64_t;\n"
    "typedef unsigned long long uint64_t;\n"
    "typedef unsigned short  wchar_t ;\n"
    "#endif\n"
    "#define __offsetof(s,m) __builtin_offsetof(s,m)\n"
    "\n"
    "#define FP_SYNC() ((void)0)\n"
    "#if !defined(__STDC__)\n"
    "#define __STDC__ 1\n"
    "#endif\n"
    "#ifdef __clang__\n"
    "#define ON_EXCEPTION_GOTO(label) __fp_recovery_address = &&__fp_exception_##label;"
    "if (__fp_except) {goto __fp_exception_##label;}\n"
    "#else\n"
    "#define ON_EXCEPTION_GOTO(label) if (__fp_except) goto __fp_exception_##label;\n"
    "#endif\n"
    "#define EXCEPTION_LABEL(label) __fp_exception_##label :;\n"
    "#ifdef __clang__\n"
    "volatile int __fp_except=0;\n"
    "#else\n"
    "volatile int __fp_except;\n"
    "#endif\n"
    "#define XUTEXT(s) u##s\n"
    "#define XUCHAR(s) u##s\n"
    "#define ZMISS(dval) (((((int *)&dval)[1]) & 0xFFFF0000) == 0xFFFF0000)\n"
    "extern void vqtFPUSetup(void*);\n";
// sizeof counts the closing NUL, hence the minus one. Tests cut the finished source at this
// length, so a changed prelude needs a new number here and there.
static_assert(sizeof kPrelude - 1 == 944, "the prelude is 944 bytes");

constexpr int kLocalMembers = 100;

bool startsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

const char *skipBlanks(const char *s)
{
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v')
        ++s;
    return s;
}

bool isIdent(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* The natural alignment of a member, read from its declaration. */
unsigned alignmentOf(const char *decl)
{
    const char *p = skipBlanks(decl != nullptr ? decl : "");
    // Counts the words "long " and "int " that are skipped; "unsigned " is skipped uncounted.
    // "unsigned int %s" ends at 1 and so aligns to 4, "long long %s" ends at 2 and aligns to 8.
    int counted = 0;
    for (;;) {
        if (startsWith(p, "unsigned ")) {
            p = skipBlanks(p + 9);
        } else if (startsWith(p, "long ")) {
            p = skipBlanks(p + 5);
            ++counted;
        } else if (startsWith(p, "int ")) {
            p = skipBlanks(p + 4);
            ++counted;
        } else {
            break;
        }
    }
    // An alignment of 1 makes emitOne() spell out the gap before such a member as padding, since
    // the nested type's own alignment cannot be read from the declaration.
    if (startsWith(p, "struct") || startsWith(p, "union"))
        return 1;
    // Dropping the "u" lets uint32_t and the like match the signed entries of the table.
    if (*p == 'u')
        ++p;
    // Looks past the type name, blanks and an opening parenthesis for a star, so "void *%s" and
    // "int (*%s)(void)" both count as pointers.
    const char *q = p;
    while (isIdent(*q))
        ++q;
    while (*q == ' ' || *q == '\t' || *q == '(')
        ++q;
    if (*q == '*')
        return 8;
    static const struct {
        const char *prefix;
        unsigned align;
    } kTypes[] = {{"int64_t", 8}, {"int32_t", 4}, {"int16_t", 2},   {"short", 2},
                  {"char", 1},    {"int8_t", 1},  {"XUMemSize", 8}, {"XUStrSize", 8},
                  {"double", 8},  {"float", 4}};
    for (const auto &t : kTypes)
        if (startsWith(p, t.prefix))
            return t.align;
    return counted == 1 ? 4 : 8;
}

int compareOffsets(const xuimcMemberDesc *a, const xuimcMemberDesc *b)
{
    return a->offset < b->offset ? -1 : a->offset > b->offset ? 1 : 0;
}

void swapAt(const xuimcMemberDesc **v, size_t i, size_t j)
{
    const xuimcMemberDesc *t = v[i];
    v[i] = v[j];
    v[j] = t;
}

/* Quicksort on offsets: the middle element as pivot, the smaller part by
 * recursion, the larger one by the loop. */
void sortByOffset(const xuimcMemberDesc **v, size_t n)
{
    while (n > 1) {
        if (n == 2) {
            if (compareOffsets(v[0], v[1]) > 0)
                swapAt(v, 0, 1);
            return;
        }
        swapAt(v, 0, n / 2);
        // Throughout the scan v[1..last] holds the members below the pivot, which waits in v[0];
        // the swap after the loop puts it between the two parts, at its final place.
        size_t last = 0;
        for (size_t i = 1; i < n; ++i)
            if (compareOffsets(v[i], v[0]) < 0)
                swapAt(v, ++last, i);
        swapAt(v, 0, last);
        size_t leftN = last;
        size_t rightN = n - last - 1;
        // Recursing into the smaller part, at most half of the members, keeps the depth
        // logarithmic even for a bad pivot.
        if (leftN < rightN) {
            sortByOffset(v, leftN);
            v += last + 1;
            n = rightN;
        } else {
            sortByOffset(v + last + 1, rightN);
            n = leftN;
        }
    }
}

/* One structure; on failure its text is taken out of the code again. */
XUStatus emitOne(xuimcCompiler *c, const xuimcStructDesc &s, const xuimcMemberDesc **members)
{
    size_t count = 0;
    for (const xuimcMemberDesc *m = s.members; m != nullptr && m->name != nullptr; ++m)
        members[count++] = m;
    sortByOffset(members, count);
    TextBuf *code = buf(c->code);
    // Remembered as a length, not a pointer, because an append may move the text to another block.
    size_t mark = code->len;
    auto fail = [&](XUStatus st) {
        code->len = mark;
        code->data[mark] = 0;
        return st;
    };
    if (emitF(c, FALSE, "\nstruct %s\n{\n", s.name) != XU_OK)
        return fail(XU_NOMEM);
    // The first byte after the members written so far. Offsets are compared with it in ascending
    // order, which is why the members had to be sorted.
    uint64_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        const xuimcMemberDesc *m = members[i];
        if (m->offset != end) {
            uint64_t align = alignmentOf(m->declaration);
            // Rounds end up to the alignment, where the C compiler would place the member unaided.
            // With end 5 and alignment 4 that is 8: offset 8 needs no padding, while offset 12
            // gets "char XUGpad5[7]".
            uint64_t natural = (end + align - 1) / align * align;
            if (m->offset != natural) {
                if (m->offset < end)
                    return fail(XUIMC_MEMBER_OVERLAP);
                if (emitF(c, FALSE, "   char XUGpad%d[%d];\n", static_cast<int>(end),
                          static_cast<int>(m->offset - end)) != XU_OK)
                    return fail(XU_NOMEM);
            }
        }
        // The declaration is itself the format and receives the name and the size: "char %s[%d]"
        // with buf and 16 becomes "char buf[16]". A semicolon is added only when the declaration
        // lacks one.
        const char *decl = m->declaration != nullptr ? m->declaration : "";
        size_t dl = std::strlen(decl);
        if (!bufAppend(code, "   ", 3) ||
            emitF(c, FALSE, decl, m->name, static_cast<int>(m->size)) != XU_OK ||
            !bufAppend(code, dl > 0 && decl[dl - 1] == ';' ? "\n" : ";\n",
                       dl > 0 && decl[dl - 1] == ';' ? 1 : 2))
            return fail(XU_NOMEM);
        end = static_cast<uint64_t>(m->offset) + m->size;
    }
    /* A declared size below the members' end would need a padding member
     * of negative length: the members do not fit. */
    if (end > s.size)
        return fail(XUIMC_MEMBER_OVERLAP);
    // Fills the tail so that the structure reaches its declared size: members ending at 12 in a
    // size of 16 get "char XUGpad12[4]".
    if (end < s.size && emitF(c, FALSE, "   char XUGpad%d[%d];\n", static_cast<int>(end),
                              static_cast<int>(s.size - end)) != XU_OK)
        return fail(XU_NOMEM);
    if (!bufAppend(code, "};\n", 3))
        return fail(XU_NOMEM);
    return XU_OK;
}

size_t memberCount(const xuimcMemberDesc *m)
{
    size_t n = 0;
    for (; m != nullptr && m->name != nullptr; ++m)
        ++n;
    return n;
}

} // namespace

bool buildPrelude(TextBuf *b) { return bufAppend(b, kPrelude, sizeof kPrelude - 1); }

// Cuts at the first '=' only, so "A=B=C" defines A as B=C; without any '=' the macro becomes 1,
// and "N=" gives an empty value.
XUStatus addDefine(xuimcCompiler *c, const char *definition)
{
    if (c == nullptr || definition == nullptr)
        return XU_ARGERROR;
    const char *eq = std::strchr(definition, '=');
    size_t nameLen = eq != nullptr ? static_cast<size_t>(eq - definition) : std::strlen(definition);
    const char *value = eq != nullptr ? eq + 1 : "1";
    /* The whole line, however long: a cut line would glue the next one to it. */
    TextBuf *d = buf(c->defines);
    if (!bufAppend(d, "#define ", 8) || !bufAppend(d, definition, nameLen) ||
        !bufAppend(d, ' ') || !bufAppend(d, value, std::strlen(value)) || !bufAppend(d, '\n'))
        return XU_NOMEM;
    return XU_OK;
}

XUStatus emitV(xuimcCompiler *c, XUBoolean newline, const char *format, va_list args)
{
    if (c == nullptr || format == nullptr)
        return XU_ARGERROR;
    // Counting uses up a va_list, so it works on a copy and leaves args fresh for the second pass.
    va_list count;
    va_copy(count, args);
    int32_t n = vformatCount(format, count);
    va_end(count);
    auto *tmp = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (tmp == nullptr)
        return XU_NOMEM;
    vformatInto(tmp, format, args);
    size_t len = strnlen(tmp, static_cast<size_t>(n));
    TextBuf *code = buf(c->code);
    bool ok = bufAppend(code, tmp, len);
    // Only the low byte of newline counts. Testing n == 0 first keeps tmp[n - 1] from reading
    // before the block, and gives an empty text its line end too.
    if (ok && (newline & 0xff) != 0 && (n == 0 || tmp[n - 1] != '\n'))
        ok = bufAppend(code, '\n');
    std::free(tmp);
    return ok ? XU_OK : XU_NOMEM;
}

XUStatus emitF(xuimcCompiler *c, XUBoolean newline, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    XUStatus st = emitV(c, newline, format, ap);
    va_end(ap);
    return st;
}

XUStatus emitStructs(xuimcCompiler *c, const xuimcStructDesc *structs, int32_t count)
{
    if (c == nullptr || (structs == nullptr && count != 0))
        return XU_ARGERROR;
    const xuimcMemberDesc *local[kLocalMembers];
    // A negative count means the list ends at a null name; with a count of 0 structs may be null,
    // as it is never read.
    for (int32_t i = 0; count < 0 ? structs[i].name != nullptr : i < count; ++i) {
        size_t n = memberCount(structs[i].members);
        const xuimcMemberDesc **members = local;
        if (n > kLocalMembers) {
            members = static_cast<const xuimcMemberDesc **>(
                xumAlloc(c->pool, n * sizeof(xuimcMemberDesc *), 0));
            if (members == nullptr)
                return XU_NOMEM;
        }
        XUStatus st = emitOne(c, structs[i], members);
        // Released before the status is looked at, so a failing structure gives its array back
        // too. Structures written before it stay in the code.
        if (members != local)
            xumRelease(c->pool, members);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

} // namespace imc
