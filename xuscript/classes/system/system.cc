/*
 * system.cc - the System class of xuscript.lang: its record with every
 * static row, and the output statics print and println.
 *
 * Output goes to the process-wide writer kept under "xuscript.system.io"
 * (standard output, whether a terminal, a file or a pipe), never through a
 * context's output vector. Texts reach the writer in the session encoding:
 * UTF-16 when that is 25, otherwise the bytes the string extension makes.
 * The other rows live in the files of their concern (system_rows.h).
 */
#include "engine.h"
#include "objects.h"
#include "scstring.h"
#include "system_rows.h"

#include "../lang/lang_classes_ext.h"

namespace {

using xusclang::languageOf;

// Every print and println row turns its argument into an Output, and emit sends that to the
// kernel's writer in the session encoding. Strings go out as they are, other objects through a
// toString call made by the engine, numbers through Number's conversion functions, and Booleans as
// fixed texts. Text bound for the writer ends in writeString, which either passes the UTF-16 units
// on or converts them first. Conversion errors met before emit are returned to the script; emit
// itself returns XU_OK, also when there is no writer. The table at the end binds these rows and
// those of the other files to their signatures.
constexpr const XUChar *kToString = u"toString";
constexpr const XUChar *kToStringSignature = u"()lxuscript.lang.String;";

// Without a kernel, a language service or its encoding function the answer is UTF-16, the one
// encoding writeString can write without a conversion.
NLScei sessionEncoding(XUScriptContext *context)
{
    XUHndlp kernel = contextKernel(context);
    XUNls *nls = kernel != nullptr ? kernel->nls : nullptr;
    return nls != nullptr && nls->nlsSessionEncoding != nullptr ? nls->nlsSessionEncoding(nls)
                                                                : NLSCEI_UTF16;
}

/* One text to the writer; NULL writes "(null)", an empty text nothing. A
 * text the string extension cannot convert is left out. */
void writeString(XUScriptContext *context, XUScriptSystemWriter *writer, NLScei encoding,
                 XUString *text);

// Wraps a terminated literal in a String record on the stack, so fixed texts and line ends take
// the same encoding path as script Strings. The record starts zeroed; one left unfilled has length
// 0 and writes nothing.
void writeFixed(XUScriptContext *context, XUScriptSystemWriter *writer, NLScei encoding,
                const XUChar *text)
{
    XUString record{};
    context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring), &record,
                                        context->pool, text,
                                        static_cast<XUStrSize>(gvStrTLen(text)));
    writeString(context, writer, encoding, &record);
}

void writeString(XUScriptContext *context, XUScriptSystemWriter *writer, NLScei encoding,
                 XUString *text)
{
    // The two functions call each other, but only one step deep: writeFixed hands back the address
    // of its own record, which is not null.
    if (text == nullptr) {
        writeFixed(context, writer, encoding, u"(null)");
        return;
    }
    // This must precede the casts below, where a length under 0 would turn into a huge byte count.
    if (text->len <= 0 || text->stg == nullptr)
        return;
    if (encoding == NLSCEI_UTF16) {
        // The writer takes bytes while len counts 16-bit units, so 5 units are written as 10
        // bytes.
        writer->write(writer, text->stg, static_cast<uint64_t>(text->len) * sizeof(XUChar));
        return;
    }
    XUNarrowString *narrow = nullptr;
    if (text->extHandle->stringDecode(text, &narrow, context->pool, encoding) != XU_OK ||
        narrow == nullptr)
        return;
    // The converted text is already counted in bytes, so its length is passed unscaled. It is
    // released only after the write, which still reads its storage.
    writer->write(writer, narrow->stg, static_cast<uint64_t>(narrow->len));
    narrow->hdr.release(narrow);
}

// Returns a pointer into the String object, not a copy, so the object must outlive its use. No
// object gives null, which writeString prints as "(null)".
XUString *textOf(XUScriptObject *string)
{
    return string == nullptr ? nullptr : &reinterpret_cast<XUScriptString *>(string)->string;
}

/* What to write: a String object (or none, "(null)"), or a fixed text;
 * an owned String is released after the write. */
struct Output {
    // Borrowed unless owned is set. When this and fixed are both null the output is "(null)", so a
    // default Output is already printable.
    XUScriptObject *string = nullptr;
    // Takes precedence over string when set.
    const XUChar *fixed = nullptr;
    // Set only for the String charOutput creates; arguments and toString results must not be
    // released by emit.
    bool owned = false;
};

XUStatus emit(XUScriptContext *context, Output out, bool lineEnd)
{
    // Encoding and writer are looked up on each call, so a changed session encoding applies from
    // the next print.
    NLScei encoding = sessionEncoding(context);
    XUHndlp kernel = contextKernel(context);
    XUScriptSystemWriter *writer = kernel != nullptr ? systemWriterGet(kernel) : nullptr;
    if (writer != nullptr) {
        if (out.fixed != nullptr)
            writeFixed(context, writer, encoding, out.fixed);
        else
            writeString(context, writer, encoding, textOf(out.string));
        // The line end is a write of its own and goes through writeFixed, because it needs the
        // session encoding as much as the text does.
        if (lineEnd)
            writeFixed(context, writer, encoding, u"\n");
    }
    // Stands outside the writer branch so that an owned String is also released when there was
    // nothing to write to.
    if (out.owned && out.string != nullptr)
        releaseObject(context, out.string);
    return XU_OK;
}

/* The String an object prints as: its toString result. */
XUStatus objectText(XUScriptContext *context, XUScriptObject *object, Output *out)
{
    // Leaves out untouched, so a null object prints as "(null)" and no method is looked up on it.
    if (object == nullptr)
        return XU_OK;
    cVal result{};
    XUStatus status = context->scriptEngine.findAndCall(context, kToString, kToStringSignature,
                                                        nullptr, object, nullptr, 0, &result);
    if (status != XU_OK)
        return status;
    // The result cell was zeroed before the call, so a toString that sets no object prints
    // "(null)" as well. The ownership flag stays false.
    out->string = result.objectValue;
    return XU_OK;
}

// A missing argument is treated like a null one: the object rows print "(null)" where the number
// and character rows return XU_ARGERROR.
XUScriptObject *argument(cVal *args, int numargs)
{
    return args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
}

/* Rows 1 and 2: a String writes its own text, another object its
 * toString. */
XUStatus stringOutput(XUScriptContext *context, cVal *args, int numargs, bool lineEnd)
{
    XUScriptObject *object = argument(args, numargs);
    Output out;
    // The String class is taken from the context's own language package. The null test comes
    // first; a null object goes to objectText, which accepts it.
    if (object != nullptr &&
        instanceOf(object, languageOf(context)->package.classes[XUSC_CLASS_STRING])) {
        // The argument still belongs to the caller, so owned stays false.
        out.string = object;
    } else {
        XUStatus status = objectText(context, object, &out);
        if (status != XU_OK)
            return status;
    }
    return emit(context, out, lineEnd);
}

// Unlike stringOutput this makes no exception for Strings: whatever object arrives is asked for
// its toString. The Number and Object rows both use it.
XUStatus objectOutput(XUScriptContext *context, cVal *args, int numargs, bool lineEnd)
{
    Output out;
    XUStatus status = objectText(context, argument(args, numargs), &out);
    return status == XU_OK ? emit(context, out, lineEnd) : status;
}

using NumberText = XUStatus (*)(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *);

/* Numbers print as Number's toString writes them (autoreleased Strings). */
XUStatus numberOutput(XUScriptContext *context, NumberText text, cVal *args, int numargs,
                      int wanted, bool lineEnd)
{
    // The (du) rows want two values, the other number rows one. Exactly wanted arguments are
    // handed on, so surplus ones do not reach the conversion.
    if (args == nullptr || numargs < wanted)
        return XU_ARGERROR;
    cVal result{};
    // The conversion is a row function called directly, without the engine's lookup and with no
    // object.
    XUStatus status = text(context, nullptr, args, wanted, &result);
    if (status != XU_OK)
        return status;
    Output out;
    // The String is autoreleased, so owned must stay false; a release in emit would be one too
    // many.
    out.string = result.objectValue;
    return emit(context, out, lineEnd);
}

XUStatus charOutput(XUScriptContext *context, cVal *args, int numargs, bool lineEnd)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUChar unit = args[0].charValue;
    XUStatus status = XU_OK;
    XUScriptObject *string = languageOf(context)->stringFromText(context, &unit, 1, &status);
    // When no String comes back but the status still reads XU_OK, XU_NOMEM is returned so that the
    // failure is not taken for success.
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    Output out;
    out.string = string;
    // This String was created here and nobody else releases it, so emit has to.
    out.owned = true;
    return emit(context, out, lineEnd);
}

// Only the value 1 counts as true; a missing argument prints FALSE and is not refused.
bool isTrue(cVal *args, int numargs) { return args != nullptr && numargs >= 1 && args[0].boolValue == 1; }

// Gives each body the parameter list the method table requires. The body is a single expression
// that may use context, args and numargs; object and result have no names because print rows use
// neither.
#define OUTPUT_ROW(name_, body_)                                                              \
    XUStatus name_(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *) \
    {                                                                                         \
        return body_;                                                                         \
    }

// The last argument of each body is the line end, the only difference within a pair. Number rows
// also fix the conversion and how many arguments it takes.
OUTPUT_ROW(printString, stringOutput(context, args, numargs, false))
OUTPUT_ROW(printlnString, stringOutput(context, args, numargs, true))
OUTPUT_ROW(printObject, objectOutput(context, args, numargs, false))
OUTPUT_ROW(printlnObject, objectOutput(context, args, numargs, true))
OUTPUT_ROW(printUnsigned, numberOutput(context, numberToString_u, args, numargs, 1, false))
OUTPUT_ROW(printlnUnsigned, numberOutput(context, numberToString_u, args, numargs, 1, true))
OUTPUT_ROW(printInteger, numberOutput(context, numberToString_i, args, numargs, 1, false))
OUTPUT_ROW(printlnInteger, numberOutput(context, numberToString_i, args, numargs, 1, true))
OUTPUT_ROW(printDouble, numberOutput(context, numberToString_d, args, numargs, 1, false))
OUTPUT_ROW(printlnDouble, numberOutput(context, numberToString_d, args, numargs, 1, true))
OUTPUT_ROW(printFixed, numberOutput(context, numberToString_du, args, numargs, 2, false))
OUTPUT_ROW(printlnFixed, numberOutput(context, numberToString_du, args, numargs, 2, true))
OUTPUT_ROW(printChar, charOutput(context, args, numargs, false))
OUTPUT_ROW(printlnChar, charOutput(context, args, numargs, true))

XUStatus printBoolean(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *)
{
    Output out;
    // A fixed text needs no String object, so nothing can fail to be allocated and nothing has to
    // be released.
    out.fixed = isTrue(args, numargs) ? u"TRUE" : u"FALSE";
    return emit(context, out, false);
}

/* The line end is part of the one write. */
XUStatus printlnBoolean(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, cVal *)
{
    Output out;
    out.fixed = isTrue(args, numargs) ? u"TRUE\n" : u"FALSE\n";
    // The text already carries its line end; passing true here would print a second one.
    return emit(context, out, false);
}

// Adjacent literals are joined at compile time, so S("String") becomes lxuscript.lang.String; with
// its leading l. The name is undefined again right after the table.
#define S(text_) u"lxuscript.lang." text_ u";"

// Rows are told apart by the whole signature, return type included: the two loadAverage rows and
// the getAttribute rows differ only in what they return. Several rows may share one function, as
// the three launch rows do with different argument counts.
XUScriptFunction systemStatics[] = {
    {u"print", u"(" S("String") u")v", printString},
    {u"println", u"(" S("String") u")v", printlnString},
    {u"information", u"()" S("Dictionary"), systemInformation},
    {u"loadAverage", u"()d", systemLoadAverage},
    {u"loadAverage", u"()" S("String"), systemLoadAverageText},
    {u"runScript", u"(" S("String") u")" S("String"), systemRunScript},
    {u"launch", u"(" S("String") S("ObjectArray") S("ObjectArray") u")" S("Dictionary"), systemLaunch},
    {u"launch", u"(" S("String") S("ObjectArray") u")" S("Dictionary"), systemLaunch},
    {u"launch", u"(" S("String") u")" S("Dictionary"), systemLaunch},
    {u"addLaunchValue", u"(" S("ObjectArray") S("String") S("String") u")v", systemAddLaunchValue},
    {u"print", u"(u)v", printUnsigned},
    {u"print", u"(i)v", printInteger},
    {u"print", u"(d)v", printDouble},
    {u"print", u"(du)v", printFixed},
    {u"print", u"(b)v", printBoolean},
    {u"print", u"(" S("Number") u")v", printObject},
    {u"print", u"(" S("Object") u")v", printObject},
    {u"print", u"(c)v", printChar},
    {u"println", u"(u)v", printlnUnsigned},
    {u"println", u"(i)v", printlnInteger},
    {u"println", u"(d)v", printlnDouble},
    {u"println", u"(du)v", printlnFixed},
    {u"println", u"(b)v", printlnBoolean},
    {u"println", u"(" S("Number") u")v", printlnObject},
    {u"println", u"(" S("Object") u")v", printlnObject},
    {u"println", u"(c)v", printlnChar},
    {u"type", u"()" S("String"), systemType},
    {u"pathSeparator", u"()" S("String"), systemPathSeparator},
    {u"sendSignal", u"(ii)v", systemSendSignal},
    {u"clockTicks", u"()d", systemClockTicks},
    {u"pageSize", u"()u", systemPageSize},
    {u"activeCPUCount", u"()i", systemActiveCPUCount},
    {u"loggerNames", u"()" S("ObjectArray"), systemLoggerNames},
    {u"logConfigPath", u"()" S("String"), systemLogConfigPath},
    {u"appenderNames", u"()" S("ObjectArray"), systemAppenderNames},
    {u"environment", u"()" S("Dictionary"), systemEnvironment},
    {u"loggers", u"()" S("ObjectArray"), systemLoggers},
    {u"loggerAppenders", u"(" S("String") u")" S("ObjectArray"), systemLoggerAppenders},
    {u"loggerInformation", u"(" S("String") u")" S("Dictionary"), systemLoggerInformation},
    {u"addLogger", u"(" S("String") u"i)v", systemAddLogger},
    {u"addLogger", u"(" S("String") S("String") u"i)v", systemAddLogger},
    {u"addLogger", u"(" S("String") S("ObjectArray") u"i)v", systemAddLogger},
    {u"changeLogger", u"(" S("String") u"i)v", systemChangeLogger},
    {u"changeLogger", u"(" S("String") S("String") u"i)v", systemChangeLogger},
    {u"changeLogger", u"(" S("String") S("ObjectArray") u"i)v", systemChangeLogger},
    {u"removeLogger", u"(" S("String") u")v", systemRemoveLogger},
    {u"addAppender", u"(" S("String") S("String") S("Dictionary") u")v", systemAddAppender},
    {u"setAttribute", u"(" S("String") S("String") u")v", systemSetAttributeText},
    {u"setAttribute", u"(" S("String") u"b)v", systemSetAttributeBoolean},
    {u"setAttribute", u"(" S("String") u"i)v", systemSetAttributeInteger},
    {u"setAttribute", u"(" S("String") u"u)v", systemSetAttributeUnsigned},
    {u"setAttribute", u"(" S("String") u"d)v", systemSetAttributeDouble},
    {u"setAttribute", u"(" S("String") u"c)v", systemSetAttributeChar},
    {u"getAttribute", u"(" S("String") u")" S("String"), systemGetAttributeText},
    {u"getAttribute", u"(" S("String") u")b", systemGetAttributeBoolean},
    {u"getAttribute", u"(" S("String") u")i", systemGetAttributeInteger},
    {u"getAttribute", u"(" S("String") u")u", systemGetAttributeUnsigned},
    {u"getAttribute", u"(" S("String") u")d", systemGetAttributeDouble},
    {u"getAttribute", u"(" S("String") u")c", systemGetAttributeChar},
    {u"removeAttribute", u"(" S("String") u")v", systemRemoveAttribute},
    {u"hasAttribute", u"(" S("String") u")b", systemHasAttribute},
    {u"canLoadPackage", u"(" S("String") u")b", systemCanLoadPackage},
    {u"getLogger", u"(" S("String") u")" S("Logger"), systemGetLogger},
};

#undef S

// Adding or removing a row stops the build until this number is changed too, so a row cannot
// vanish unnoticed.
static_assert(sizeof systemStatics / sizeof systemStatics[0] == 63, "System has 63 statics");

} // namespace

// System has statics only: the method table is null with count 0, and the instance size is that of
// a bare XUScriptObject because the class adds no fields.
XUScriptClass systemClass = {
    u"System",
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    systemStatics,
    XUSC_ROW_COUNT(systemStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptObject)),
    nullptr,
    nullptr,
};
