/*
 * parsers.cc - the statement parse routines: each cuts its statement's
 * argument text into the fields of its record, resolves the escapes of
 * quoted strings and splits argument lists; also the function header
 * parser that builds a FunctionDefinition with its signature.
 *
 * Nothing here evaluates: names, literals, quoted strings, operators and
 * argument lists are copied out as text for the interpreter. Texts are
 * XUChar ranges given by their first and last unit (both included).
 * Strings are reached through the record's own strings, which carry the
 * string extension.
 */
#include "reader.h"
#include "engine.h"
#include "gvnothrow.hh"

#include <cstring>
#include <vector>

namespace {

/* A range of units; built from (first, last) so that an empty range never
 * has its pointers compared or read. */
struct Span {
    // Half-open view of n units from p that owns nothing: the text behind it must outlive the
    // span. The length is signed so that "n <= 0" covers a default span, whose p is null and is
    // not to be read.
    const XUChar *p = nullptr;
    XUStrSize n = 0;

    XUChar operator[](XUStrSize i) const { return p[i]; }
    bool empty() const { return n <= 0; }
    // Takes the units from index "from" up to but not including "to", without any bounds check. On
    // "ab(c)", sub(0, 2) is "ab"; the callers pass indexes they got from find or skipWhite on the
    // same span.
    Span sub(XUStrSize from, XUStrSize to) const { return Span{p + from, to - from}; }
    Span from(XUStrSize i) const { return Span{p + i, n - i}; }
    Span upTo(XUStrSize i) const { return Span{p, i}; }
    // Turns the half-open range back into the inclusive form the parse entry points take. It needs
    // a span with at least one unit, since for an empty one it would point before p.
    const XUChar *lastUnit() const { return p + n - 1; }
};

// Converts the inclusive pair into start and length: two units at p and p + 1 give n = 2. A null
// end, or a last unit lying before the first, is how empty statement text arrives, and it becomes
// the default span.
Span spanOf(const XUChar *first, const XUChar *last)
{
    if (first == nullptr || last == nullptr || last < first)
        return Span{};
    return Span{first, last - first + 1};
}

bool isWhite(XUChar c) { return gvIsSpaceT(c) != FALSE; }

// Gives the index of the first match at or after start, or -1. An empty span yields -1 without its
// pointer being read, which is why callers can search before checking for emptiness.
XUStrSize find(Span s, XUChar c, XUStrSize start = 0)
{
    for (XUStrSize i = start; i < s.n; ++i) {
        if (s[i] == c)
            return i;
    }
    return -1;
}

// When only blanks remain the result is s.n, which from() turns into an empty span; callers that
// need a unit there compare the result with the length first.
XUStrSize skipWhite(Span s, XUStrSize i)
{
    while (i < s.n && isWhite(s[i]))
        ++i;
    return i;
}

Span trimEnd(Span s)
{
    while (s.n > 0 && isWhite(s[s.n - 1]))
        --s.n;
    return s;
}

Span trim(Span s)
{
    XUStrSize i = skipWhite(s, 0);
    return trimEnd(s.from(i));
}

bool startsWith(Span s, XUChar c) { return s.n > 0 && s[0] == c; }
bool endsWith(Span s, XUChar c) { return s.n > 0 && s[s.n - 1] == c; }
// Compares the whole span, not a prefix: the lengths have to agree before the units are looked at,
// so "()" is not taken for "(".
bool isText(Span s, const XUChar *text)
{
    size_t length = gvStrTLen(text);
    return static_cast<size_t>(s.n) == length &&
           gvStrTEq(s.p, length, text, length) != FALSE;
}

// Copies a span into a record's string through the string's own extension handle, so the target
// must be initialised beforehand. An empty span goes in as a zero-length literal because its
// pointer may be null; this is also how the parsers clear a field.
XUStatus setText(XUString *target, Span s)
{
    if (s.empty())
        return target->extHandle->stringCopyText(target, u"", 0, NLScei_XUChar);
    return target->extHandle->stringCopyText(target, s.p, s.n, NLScei_XUChar);
}

// Accepts null, and skips strings that carry no release function, so failure paths can call it on
// whatever they hold.
void destroyString(XUString *string)
{
    if (string != nullptr && string->hdr.release != nullptr)
        string->hdr.release(string);
}

/* Escapes of a quoted string in place; lenientEnd keeps a backslash before
 * the closing quote (and stops there) instead of refusing it. */
XUStatus unescape(XUString *string, bool lenientEnd)
{
    // The first and last unit are taken to be the quotes. With three units or fewer at most one
    // lies between them, too few for a backslash and the unit it escapes.
    const XUStrSize n = string->len;
    if (n <= 3)
        return XU_OK;
    const XUChar *text = string->stg;
    const XUStrSize closing = n - 1;
    // Without a backslash the string is left untouched, so a term that views the expression's text
    // goes on viewing it and no copy is made.
    if (find(Span{text + 1, closing - 1}, u'\\') < 0)
        return XU_OK;

    /* The text only shrinks: with room for all of it no push can fail. */
    std::vector<XUChar> out;
    XUStatus reserved = gvNoThrow([&] { out.reserve(static_cast<size_t>(n)); });
    if (reserved != XU_OK)
        return reserved;
    out.push_back(text[0]);
    // Copies unit by unit up to the closing quote. For the six units "a\nb" (quotes included)
    // closing is 5; the pair at index 2 becomes one line feed, i moves on to 4, and five units
    // come out.
    XUStrSize i = 1;
    while (i < closing) {
        XUChar c = text[i];
        if (c != u'\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        // The backslash is the last unit before the closing quote, so it has nothing to escape:
        // reading on would swallow the quote itself.
        if (i + 1 == closing) {
            if (!lenientEnd)
                return SCRIPT_BADSTRING;
            out.push_back(c);
            break;
        }
        // n and t, in either case, become line feed and tab; other units stand for themselves, so
        // an escaped quote loses its backslash. Stepping over both units keeps the second half of
        // a doubled backslash from starting another escape.
        XUChar next = text[i + 1];
        if (next == u'n' || next == u'N')
            next = 10;
        else if (next == u't' || next == u'T')
            next = 9;
        out.push_back(next);
        i += 2;
    }
    out.push_back(text[closing]);
    /* A term views the expression's text without owning it: drop the view
     * first, so that the string copies only the new text into a block of
     * its own (the extension would otherwise carry the longer old text
     * over into a block sized for the shorter new one). */
    if (!string->needsFree)
        string->len = 0;
    return string->extHandle->stringCopyText(string, out.data(),
                                             static_cast<XUStrSize>(out.size()), NLScei_XUChar);
}

/* The argument list from span[open] to the span's last unit into the
 * payload's cells. */
XUStatus parseArgumentsOf(XUString *anyString, XUPoolh pool, Span s, XUStrSize open,
                          XUString **array, int32_t *count)
{
    // anyString merely lends its string extension to the new cells. The list has to reach the end
    // of the span: for "f(a) x" the last unit is not ")" and engineParseArguments answers
    // SCRIPT_PARSE_BADARGUMENTS.
    return engineParseArguments(pool, anyString->extHandle, s.p + open, s.lastUnit(), array,
                                count);
}

/* ---------------------------------------------------- function headers */

struct HeaderWords {
    // Views into the header text, not copies; the text has to stay in place while the words are in
    // use.
    std::vector<Span> words;
    size_t size() const { return words.size(); }
    const Span &operator[](size_t i) const { return words[i]; }
};

/* The blank-separated words; XU_NOMEM when there is no room to keep them. */
XUStatus splitWords(Span s, HeaderWords &out)
{
    return gvNoThrow([&] {
        // White space is the sole separator, so punctuation stays glued to its word: "int f( int
        // a,int b)" gives "int", "f(", "int", "a,int" and "b)". parseHeader and parseParameters
        // take such words apart themselves.
        XUStrSize i = 0;
        while (true) {
            i = skipWhite(s, i);
            if (i >= s.n)
                break;
            XUStrSize start = i;
            while (i < s.n && !isWhite(s[i]))
                ++i;
            out.words.push_back(s.sub(start, i));
        }
    });
}

/* What a function header is being turned into; frees itself unless
 * handed out. */
class DefinitionBuilder {
public:
    explicit DefinitionBuilder(XUScriptContext *context) : context_(context) {}
    ~DefinitionBuilder()
    {
        // Every early return in the header parser relies on this: a half-built definition, with
        // the parameters counted so far, is released here. The pointer is null when start() did
        // not get that far or release() has handed the definition over.
        if (definition_ != nullptr)
            engineReleaseFunction(context_, definition_);
    }

    // Has to run before the other steps, which write through definition_. The memory is requested
    // zeroed so that fields not filled yet are null if a later step fails. The definition is
    // stored in the member before the parameter rows are allocated, so a failure there still frees
    // it.
    XUStatus start(int32_t capacity)
    {
        definition_ = static_cast<FunctionDefinition *>(
            xumAlloc(context_->pool, sizeof(FunctionDefinition), XU_MEM_ZERO));
        if (definition_ == nullptr)
            return XU_NOMEM;
        const size_t bytes = sizeof(FunctionParameter) * static_cast<size_t>(capacity);
        definition_->parameters =
            static_cast<FunctionParameter *>(xumAlloc(context_->pool, bytes, XU_MEM_ZERO));
        if (definition_->parameters == nullptr)
            return XU_NOMEM;
        capacity_ = capacity;
        return XU_OK;
    }

    /* The letter and qualified class (NULL for intrinsic types) of a type
     * word. */
    XUStatus resolveType(const EngineClassLookup *lookup, Span word, bool returnType,
                         char *letter, XUString **className)
    {
        *letter = 0;
        *className = nullptr;
        // "void" is recognised for a return type alone; as a parameter type it goes through the
        // ordinary lookups below.
        if (returnType && isText(word, u"void")) {
            *letter = context_->scriptEngine.voidTypeLetter;
            return XU_OK;
        }
        // Wraps the word's units in a string record for the two lookups that follow. They are
        // tried in order: intrinsic type names, then the caller's class lookup, and last the
        // engine's own class resolution.
        XUString view;
        context_->xustring->stringInitStatic(context_->xustring, &view, context_->pool, word.p,
                                             word.n);
        *letter = context_->scriptEngine.typeForName(&view);
        if (*letter != 0)
            return XU_OK;
        if (lookup != nullptr && lookup->findClass != nullptr) {
            XUString *known = lookup->findClass(lookup->state, &view);
            // The definition gets a new string made from the name that was found, not the lookup's
            // pointer, because it releases its strings itself.
            if (known != nullptr) {
                *className = copy(known->stg, known->len);
                return *className != nullptr ? XU_OK : XU_NOMEM;
            }
        }
        // The engine's resolver gets a real string instead of the view. It is temporary and is
        // destroyed right after the call, whatever the outcome.
        XUString *word16 = copy(word.p, word.n);
        if (word16 == nullptr)
            return XU_NOMEM;
        XUScriptClass *theClass = nullptr;
        XUString *fullName = nullptr;
        XUStatus status = context_->scriptEngine.resolveClassname(context_->env, context_, word16,
                                                                  &theClass, &fullName);
        destroyString(word16);
        // The resolver may have set the name before failing, so the name is dropped here. On
        // success it passes to the definition without another copy, and a success that brings no
        // name counts as an unknown class.
        if (status != XU_OK) {
            destroyString(fullName);
            return status;
        }
        if (fullName == nullptr)
            return SCRIPT_UNKNOWNCLASS;
        *className = fullName;
        return XU_OK;
    }

    XUStatus setName(Span name)
    {
        // Both strings are assigned before either is tested: if one of them fails, the other
        // already hangs on the definition and is freed with it.
        definition_->name = copy(name.p, name.n);
        definition_->nameCopy = copy(name.p, name.n);
        return definition_->name != nullptr && definition_->nameCopy != nullptr ? XU_OK : XU_NOMEM;
    }

    XUStatus setReturn(const EngineClassLookup *lookup, Span word)
    {
        return resolveType(lookup, word, true, &definition_->returnType,
                           &definition_->returnClass);
    }

    XUStatus addParameter(const EngineClassLookup *lookup, Span type, Span name)
    {
        // The rows were allocated by start() for a fixed count, so this check is what keeps the
        // write below inside the array.
        if (definition_->parameterCount >= capacity_)
            return SCRIPT_FN_BADPARMS;
        FunctionParameter *row = &definition_->parameters[definition_->parameterCount];
        row->index = definition_->parameterCount;
        row->isParameter = TRUE;
        row->reservedFlag = FALSE;
        /* Counted before the strings are made so that a failure frees them. */
        ++definition_->parameterCount;
        row->name = copy(name.p, name.n);
        if (row->name == nullptr)
            return XU_NOMEM;
        return resolveType(lookup, type, false, &row->type, &row->className);
    }

    XUStatus buildSignature()
    {
        XUString *signature = copy(u"(", 1);
        if (signature == nullptr)
            return XU_NOMEM;
        // Stored before anything is appended, because concat works on the member and a failure
        // halfway must leave the string with the definition to be freed.
        definition_->signature = signature;
        XUStatus status = XU_OK;
        for (int32_t i = 0; i < definition_->parameterCount && status == XU_OK; ++i) {
            const FunctionParameter &p = definition_->parameters[i];
            status = appendType(p.type, p.className);
        }
        if (status == XU_OK)
            status = concat(u")", 1);
        if (status == XU_OK)
            status = appendType(definition_->returnType, definition_->returnClass);
        return status;
    }

    // Hands the definition to the caller and clears the member, so that the destructor leaves it
    // alone.
    FunctionDefinition *release()
    {
        FunctionDefinition *d = definition_;
        definition_ = nullptr;
        return d;
    }

private:
    XUString *copy(const XUChar *text, XUStrSize length)
    {
        return context_->xustring->stringCreate(context_->xustring, context_->pool,
                                                length > 0 ? text : u"", length, TRUE);
    }

    XUStatus concat(const XUChar *text, XUStrSize length)
    {
        XUString *s = definition_->signature;
        return s->extHandle->stringConcatText(s, text, length, NLScei_XUChar);
    }

    XUStatus appendType(char letter, XUString *className)
    {
        // A class name takes precedence over the letter: resolveType leaves the letter 0 when it
        // finds a class. The name is written between the object letter and ";" so that a reader
        // can tell where it ends.
        if (className != nullptr) {
            XUChar object = static_cast<XUChar>(static_cast<unsigned char>(
                context_->scriptEngine.objectTypeLetter));
            XUStatus status = concat(&object, 1);
            if (status == XU_OK)
                status = concat(className->stg, className->len);
            if (status == XU_OK)
                status = concat(u";", 1);
            return status;
        }
        if (letter == 0)
            return XU_OK;
        // The cast through unsigned char keeps a letter above 0x7F from being sign-extended when
        // it is widened to a unit.
        XUChar unit = static_cast<XUChar>(static_cast<unsigned char>(letter));
        return concat(&unit, 1);
    }

    XUScriptContext *context_;
    // Owned by the builder until release().
    FunctionDefinition *definition_ = nullptr;
    // Number of rows allocated behind definition_->parameters.
    int32_t capacity_ = 0;
};

/* The parameter list from words[index] on (the first type position). */
XUStatus parseParameters(DefinitionBuilder &builder, const EngineClassLookup *lookup,
                         const HeaderWords &w, size_t index, bool open)
{
    const size_t n = w.size();
    Span type;

    /* First type position. */
    const Span &first = w[index];
    // The opening parenthesis can be a word of its own ("f ( int a )"), be glued to the first type
    // ("f (int a )") or, with open set, have ended the name word ("f( int a )"). Each branch
    // leaves the first type in "type" and index on the word after it.
    if (isText(first, u"(")) {
        if (open)
            return SCRIPT_FN_BADPARMS;
        if (++index >= n)
            return SCRIPT_PARSE_BADTAG;
        type = w[index++];
    } else if (isText(first, u"()")) {
        if (open)
            return SCRIPT_FN_BADPARMS;
        return index + 1 == n ? XU_OK : SCRIPT_PARSE_BADTAG;
    } else if (startsWith(first, u'(')) {
        type = first.from(1);
        ++index;
    } else {
        // No parenthesis here and none at the end of the name word: the list was not opened at
        // all.
        if (!open)
            return SCRIPT_FN_NOPAREN;
        type = first;
        ++index;
    }

    // Each turn binds one type to one name. For the words "int", "a,int", "b)" the first turn adds
    // a and keeps "int" from the same word as the next type; the second takes "b)", strips the
    // parenthesis, adds b and finds no word left.
    while (true) {
        /* Name position. */
        if (index >= n || isText(w[index], u",") || isText(w[index], u")"))
            return SCRIPT_FN_BADPARMS;
        Span name = w[index++];
        bool separator = false;
        bool hasRest = false;
        Span rest;
        // A comma at the end of the word says that another type follows; it is cut off before the
        // name is searched for an inner comma.
        if (endsWith(name, u',')) {
            name.n -= 1;
            separator = true;
        }
        // An inner comma means the next type is glued to this name: "a,int" is split into the name
        // "a" and the rest "int". A word with both an inner and a trailing comma is refused.
        XUStrSize comma = find(name, u',');
        if (comma >= 0) {
            if (separator)
                return SCRIPT_FN_BADPARMS;
            rest = name.from(comma + 1);
            name = name.upTo(comma);
            separator = true;
            hasRest = true;
        }
        // The closing parenthesis ends the list, so it cannot share the word with a separator that
        // announces another parameter.
        if (endsWith(name, u')')) {
            if (separator)
                return SCRIPT_FN_BADPARMS;
            name.n -= 1;
        }
        /* A parameter without a name cannot be bound. */
        if (name.empty())
            return SCRIPT_FN_BADPARMS;
        XUStatus status = builder.addParameter(lookup, type, name);
        if (status != XU_OK)
            return status;

        /* Next type position. */
        if (hasRest) {
            if (isText(rest, u")"))
                return index >= n ? XU_OK : SCRIPT_FN_BADPARMS;
            type = rest;
            continue;
        }
        if (index >= n)
            return XU_OK;
        // A comma has to follow its name directly: in "a , int b" the next word starts with the
        // comma and is refused. Two parameters with no comma between them fail on the separator
        // check.
        const Span &next = w[index];
        if (startsWith(next, u','))
            return SCRIPT_FN_BADPARMS;
        if (isText(next, u")"))
            return XU_OK;
        if (!separator)
            return SCRIPT_FN_BADPARMS;
        type = next;
        ++index;
    }
}

XUStatus parseHeader(DefinitionBuilder &builder, const EngineClassLookup *lookup, Span header)
{
    HeaderWords w;
    XUStatus split = splitWords(header, w);
    if (split != XU_OK)
        return split;
    if (w.size() < 2)
        return SCRIPT_PARSE_BADTAG;

    // Sizes the parameter array by commas plus one, an upper bound found without parsing: "int f(
    // int a, int b )" has one comma and gets two rows. A header without parameters still gets one
    // row, so the allocation has a size above zero.
    int32_t capacity = 1;
    for (XUStrSize i = 0; i < header.n; ++i) {
        if (header[i] == u',')
            ++capacity;
    }
    XUStatus status = builder.start(capacity);
    if (status != XU_OK)
        return status;

    // The second word carries the name and perhaps the parenthesis. Two words must look like "int
    // f()", three like "int f( )"; both are empty lists. With four or more, a "(" ending the name
    // is cut off and open tells parseParameters that the list has begun.
    Span name = w[1];
    bool open = false;
    if (w.size() == 2) {
        if (name.n <= 2 || !endsWith(name, u')') || name[name.n - 2] != u'(')
            return SCRIPT_PARSE_BADTAG;
        name.n -= 2;
    } else if (w.size() == 3) {
        if (!endsWith(name, u'(') || !isText(w[2], u")"))
            return SCRIPT_PARSE_BADTAG;
        name.n -= 1;
    } else if (endsWith(name, u'(')) {
        name.n -= 1;
        open = true;
    }
    // Catches a name word that was nothing but the parenthesis, as in "int ( )".
    if (name.empty())
        return SCRIPT_PARSE_BADTAG;

    status = builder.setName(name);
    if (status == XU_OK)
        status = builder.setReturn(lookup, w[0]);
    // The shorter forms were recognised above as empty lists, so there is nothing to parse for
    // them. The signature comes last because it is built from the return type and the finished
    // rows.
    if (status == XU_OK && w.size() >= 4)
        status = parseParameters(builder, lookup, w, 2, open);
    if (status == XU_OK)
        status = builder.buildSignature();
    return status;
}

} // namespace

/* ---------------------------------------------------------- shared pieces */

extern "C" XUStatus engineUnescapeString(XUString *string)
{
    if (string == nullptr)
        return XU_ARGERROR;
    return unescape(string, false);
}

/* ( [argument {, argument}] )
 * argument: white space, then a quoted string (to its unescaped closing
 * quote) or any text up to the next comma. */
extern "C" XUStatus engineParseArguments(XUPoolh pool, XUStringHandle xustring,
                                         const XUChar *open, const XUChar *last,
                                         XUString **array, int32_t *count)
{
    if (array == nullptr || count == nullptr)
        return XU_ARGERROR;
    *array = nullptr;
    *count = 0;
    // Both results were cleared first, so a caller sees NULL and 0 after a failure from here on.
    // The length is tested before the brackets are, which keeps an empty span from being read.
    Span s = spanOf(open, last);
    if (s.n < 2 || s[0] != u'(' || s[s.n - 1] != u')')
        return SCRIPT_PARSE_BADARGUMENTS;
    if (pool == nullptr || xustring == nullptr)
        return XU_ARGERROR;

    /* Commas inside quotes count too: the array may have spare room. */
    XUStrSize commas = 0;
    for (XUStrSize i = 0; i < s.n; ++i) {
        if (s[i] == u',')
            ++commas;
    }
    // Keeps commas plus one within int32_t, the type of the count handed back.
    if (commas >= INT32_MAX)
        return SCRIPT_PARSE_BADARGUMENTS;
    const int32_t capacity = static_cast<int32_t>(commas + 1);
    XUString *strings = newStringArray(xustring, pool, capacity);
    if (strings == nullptr)
        return XU_NOMEM;
    // Exactly "()" has no arguments: the caller gets NULL and 0, so the array goes back at once.
    // "( )" does go through the loop and yields one empty argument.
    if (s.n == 2) {
        freeStringArray(strings, capacity);
        return XU_OK;
    }

    const XUStrSize end = s.n - 1; /* the ")" */
    XUStrSize p = 1;
    int32_t n = 0;
    XUStatus status = XU_OK;
    // In ("a,b",c) the comma inside the quotes is passed over: the first argument ends after the
    // quote at index 5, the next starts at 7, and two of the three strings allocated are used.
    while (status == XU_OK) {
        const XUStrSize start = p;
        const XUStrSize q = skipWhite(s, p);
        XUStrSize argumentEnd;
        XUStrSize next;
        bool quoted = false;
        if (q < end && s[q] == u'"') {
            // Stepping two units over a backslash keeps an escaped quote from closing the string.
            // The step can overshoot the end, hence the ">=" test after the loop.
            XUStrSize r = q + 1;
            while (r < end && s[r] != u'"')
                r += s[r] == u'\\' ? 2 : 1;
            if (r >= end) {
                status = SCRIPT_PARSE_BADARGUMENTS;
                break;
            }
            argumentEnd = r + 1;
            next = r + 2; /* the unit after the quote, normally the comma */
            quoted = true;
        } else {
            XUStrSize r = q;
            while (r < end && s[r] != u',')
                ++r;
            argumentEnd = r;
            next = r + 1;
        }
        // The unit after a closing quote is skipped without being looked at, so there can be more
        // arguments than commas plus one. ("a" "b") has room for one string, and its second
        // argument is refused here.
        if (n >= capacity) {
            status = SCRIPT_PARSE_BADARGUMENTS;
            break;
        }
        XUString *argument = &strings[n++];
        if (setText(argument, trim(s.sub(start, argumentEnd))) != XU_OK) {
            status = SCRIPT_PARSE_BADARGUMENTS;
            break;
        }
        // Done after trimming, so that the text starts and ends with its quotes as unescape
        // expects.
        if (quoted)
            status = engineUnescapeString(argument);
        // The last argument stops at ")" or just before it, which puts next past end. If next
        // equals end, a comma stood right before the parenthesis and one more, empty, argument is
        // read: "(a,)" gives two.
        if (next > end)
            break;
        p = next;
    }
    if (status != XU_OK) {
        // Frees the full capacity, not just the n strings filled so far, since the array was made
        // with that many.
        freeStringArray(strings, capacity);
        return status;
    }
    /* Only the used strings are the caller's to free; the spare ones are
     * empty static records and hold nothing. */
    *array = strings;
    *count = n;
    return XU_OK;
}

/* ------------------------------------------------------------ one string */

/* package name */
extern "C" XUStatus engineParsePackageName(void *target, XUPoolh, const XUChar *first,
                                           const XUChar *last)
{
    Span s = spanOf(first, last);
    if (s.empty())
        return SCRIPT_PARSE_BADTAG;
    // Whatever status the copy gives, its failure is reported as XU_NOMEM; engineParseCatchName
    // passes the status through instead.
    return setText(static_cast<XUString *>(target), s) == XU_OK ? XU_OK : XU_NOMEM;
}

/* catch errorVariable */
extern "C" XUStatus engineParseCatchName(void *target, XUPoolh, const XUChar *first,
                                         const XUChar *last)
{
    Span s = spanOf(first, last);
    if (s.empty())
        return SCRIPT_PARSE_BADTAG;
    return setText(static_cast<XUString *>(target), s);
}

/* return [value] */
extern "C" XUStatus engineParseReturnValue(void *target, XUPoolh, const XUChar *first,
                                           const XUChar *last)
{
    auto *value = static_cast<XUString *>(target);
    Span s = spanOf(first, last);
    // An empty range is valid here and empties the value. Text that does not begin with a double
    // quote is kept exactly as written.
    XUStatus status = setText(value, s);
    if (status == XU_OK && startsWith(s, u'"'))
        status = engineUnescapeString(value);
    return status;
}

/* else, endif, do, exit, try, endtry, done, break, continue: nothing after
 * the keyword. */
extern "C" XUStatus engineParseNoArguments(void *, XUPoolh, const XUChar *first,
                                           const XUChar *last)
{
    return spanOf(first, last).empty() ? XU_OK : SCRIPT_PARSE_BADTAG;
}

/* ----------------------------------------------------------- declarations */

namespace {

/* A declaration's value: "value(arguments)" gives the arguments and the
 * value before the parenthesis; anything else is the value itself. */
XUStatus setValueAndArguments(DeclarationPayload *d, XUPoolh pool, Span value)
{
    // The arguments are cut while the span still includes the parentheses; after that the value is
    // shortened. "Foo(a, b)" leaves "Foo" as the value and two arguments. Without a parenthesis
    // the argument fields are left as they were, so a caller that needs a defined count sets it
    // first.
    XUStrSize paren = find(value, u'(');
    if (paren >= 0) {
        XUStatus status =
            parseArgumentsOf(d->name, pool, value, paren, &d->arguments, &d->argumentCount);
        if (status != XU_OK)
            return status;
        value = value.upTo(paren);
    }
    return setText(d->value, value);
}

} // namespace

/* declare|global className name [= value[(arguments)]] */
extern "C" XUStatus engineParseDeclare(void *target, XUPoolh pool, const XUChar *first,
                                       const XUChar *last)
{
    auto *d = static_cast<DeclarationPayload *>(target);
    Span s = spanOf(first, last);
    XUStrSize i = 0;
    // When the record already has a class name, the text starts directly with the variable's name.
    // Otherwise "p.Foo x = a(1)" gives class "p.Foo", name "x", value "a" and one argument.
    if (d->className->len == 0) {
        XUStrSize blank = -1;
        // The last unit is left out of the search, because a blank there would have no name after
        // it.
        for (XUStrSize k = 0; k + 1 < s.n; ++k) {
            if (isWhite(s[k])) {
                blank = k;
                break;
            }
        }
        if (blank < 0)
            return SCRIPT_PARSE_BADTAG;
        Span className = s.upTo(blank);
        // An "=" before the first blank means that the class name or the variable name is missing,
        // as in "x= 5".
        if (find(className, u'=') >= 0)
            return SCRIPT_PARSE_BADTAG;
        XUStatus status = setText(d->className, className);
        if (status != XU_OK)
            return status;
        i = blank;
    }
    i = skipWhite(s, i);
    if (i >= s.n)
        return SCRIPT_PARSE_BADTAG;

    Span rest = s.from(i);
    XUStrSize equals = find(rest, u'=');
    if (equals < 0)
        return setText(d->name, rest);
    XUStatus status = setText(d->name, trimEnd(rest.upTo(equals)));
    if (status != XU_OK)
        return status;
    Span value = rest.from(skipWhite(rest, equals + 1));
    return setValueAndArguments(d, pool, value);
}

/* string|int|uint|unsigned|double|boolean|char name [= value] */
extern "C" XUStatus engineParseAssignment(void *target, XUPoolh pool, const XUChar *first,
                                          const XUChar *last)
{
    auto *d = static_cast<DeclarationPayload *>(target);
    Span s = spanOf(first, last);
    // -1 stands for "no argument list" and stays unless the value has a parenthesis; an empty list
    // "()" sets 0 instead.
    d->argumentCount = -1;
    XUStrSize equals = find(s, u'=');
    if (equals < 0 || equals == s.n - 1) {
        XUStatus status = setText(d->name, s);
        return status == XU_OK ? setText(d->value, Span{}) : status;
    }
    XUStatus status = setText(d->name, trimEnd(s.upTo(equals)));
    if (status != XU_OK)
        return status;
    Span value = trimEnd(s.from(skipWhite(s, equals + 1)));
    // Quoted text is handled before any search for "(", so a parenthesis inside the quotes remains
    // text and does not start an argument list.
    if (startsWith(value, u'"')) {
        status = setText(d->value, value);
        return status == XU_OK ? engineUnescapeString(d->value) : status;
    }
    return setValueAndArguments(d, pool, value);
}

/* new name=Class(arguments); the blanks around "=" stay in both names. */
extern "C" XUStatus engineParseNew(void *target, XUPoolh pool, const XUChar *first,
                                   const XUChar *last)
{
    auto *c = static_cast<NewPayload *>(target);
    Span s = spanOf(first, last);
    XUStrSize equals = find(s, u'=');
    if (equals < 0)
        return SCRIPT_PARSE_BADTAG;
    // Searched from behind the "=", so the class name is what lies between the two: "a=p.Foo(1)"
    // gives "a", "p.Foo" and the list "(1)".
    XUStrSize paren = find(s, u'(', equals + 1);
    if (paren < 0)
        return SCRIPT_PARSE_BADTAG;
    XUStatus status = setText(c->name, s.upTo(equals));
    if (status == XU_OK)
        status = setText(c->className, s.sub(equals + 1, paren));
    if (status != XU_OK)
        return status;
    // A directly closed list is answered here with no array and a count of 0, without calling the
    // list parser.
    if (paren + 1 < s.n && s[paren + 1] == u')') {
        c->arguments = nullptr;
        c->argumentCount = 0;
        return XU_OK;
    }
    return parseArgumentsOf(c->name, pool, s, paren, &c->arguments, &c->argumentCount);
}

/* ----------------------------------------------------- operands and calls */

/* = operand | "text" | target(arguments)   (also abort) */
extern "C" XUStatus engineParseOperand(void *target, XUPoolh pool, const XUChar *first,
                                       const XUChar *last)
{
    auto *o = static_cast<OperandPayload *>(target);
    Span s = spanOf(first, last);
    // Defaults for the quoted and plain forms, which return without touching the argument count; a
    // call overwrites it.
    o->hasDot = FALSE;
    o->argumentCount = -1;
    if (s.empty())
        return setText(o->operand, s);
    // This form tolerates a backslash before the closing quote: the five units "C:\" (quotes
    // included) come through unchanged, where engineUnescapeString would answer SCRIPT_BADSTRING.
    if (s[0] == u'"') {
        XUStatus status = setText(o->operand, s);
        return status == XU_OK ? unescape(o->operand, true) : status;
    }
    XUStrSize paren = find(s, u'(');
    if (paren == 0)
        return SCRIPT_PARSE_BADTAG;
    if (paren > 0) {
        XUStatus status = setText(o->operand, s.upTo(paren));
        if (status != XU_OK)
            return status;
        return parseArgumentsOf(o->operand, pool, s, paren, &o->arguments, &o->argumentCount);
    }
    // Set for plain operands alone: a call such as "a.b(c)" has returned above with hasDot still
    // FALSE.
    o->hasDot = find(s, u'.') >= 0 ? TRUE : FALSE;
    return setText(o->operand, s);
}

/* call [result =] target(arguments)   (also a statement without keyword) */
extern "C" XUStatus engineParseCall(void *target, XUPoolh pool, const XUChar *first,
                                    const XUChar *last)
{
    auto *c = static_cast<CallPayload *>(target);
    Span s = spanOf(first, last);
    XUStrSize paren = find(s, u'(');
    if (paren < 0)
        return SCRIPT_PARSE_BADTAG;
    // The "=" is looked for before the parenthesis only, so one inside an argument, as in
    // f("a=b"), does not make a result name.
    XUStrSize equals = find(s.upTo(paren), u'=');
    XUStatus status;
    if (equals >= 0) {
        status = setText(c->resultName, s.upTo(equals));
        if (status == XU_OK)
            status = setText(c->target, s.sub(equals + 1, paren));
    } else {
        // Emptied explicitly, so that no earlier result name stays in the record.
        status = setText(c->resultName, Span{});
        if (status == XU_OK)
            status = setText(c->target, s.upTo(paren));
    }
    // In "r = o.m(x)" the blanks around "=" were copied with both names; they are trimmed here in
    // the strings themselves.
    if (status == XU_OK)
        status = c->resultName->extHandle->stringTrim(c->resultName);
    if (status == XU_OK)
        status = c->target->extHandle->stringTrim(c->target);
    if (status != XU_OK)
        return status;
    return parseArgumentsOf(c->target, pool, s, paren, &c->arguments, &c->argumentCount);
}

/* while target(arguments) */
extern "C" XUStatus engineParseRepeat(void *target, XUPoolh pool, const XUChar *first,
                                      const XUChar *last)
{
    auto *r = static_cast<RepeatPayload *>(target);
    Span s = spanOf(first, last);
    XUStrSize paren = find(s, u'(');
    if (paren < 0)
        return SCRIPT_PARSE_BADTAG;
    // The target is copied up to the parenthesis as it stands, without the trimming that
    // engineParseCall does.
    XUStatus status = setText(r->target, s.upTo(paren));
    if (status != XU_OK)
        return status;
    return parseArgumentsOf(r->target, pool, s, paren, &r->arguments, &r->argumentCount);
}

/* -------------------------------------------------------------------- set */

namespace {

bool isOperatorUnit(XUChar c)
{
    return c == u'%' || c == u'*' || c == u'+' || c == u'-' || c == u'/' || c == u'^';
}

/* Ten more places; the records are moved as they are (a term that owns
 * unescaped text keeps it). */
XUStatus growTerms(SetPayload *set, XUPoolh pool)
{
    // The new array is allocated before the old one is touched, so a failure leaves the set as it
    // was.
    const int32_t capacity = set->termCapacity + 10;
    auto *grown = static_cast<XUString *>(
        xumAlloc(pool, sizeof(XUString) * static_cast<size_t>(capacity), XU_MEM_ZERO));
    if (grown == nullptr)
        return XU_NOMEM;
    if (set->terms != nullptr) {
        // A bytewise move hands any text block over to the new records. For that reason just the
        // old array is released afterwards, not the strings in it.
        std::memcpy(grown, set->terms, sizeof(XUString) * static_cast<size_t>(set->termCount));
        xumRelease(pool, set->terms);
    }
    set->terms = grown;
    set->termCapacity = capacity;
    return XU_OK;
}

/* Appends a term viewing the span, growing the array when the term would
 * fill its last place. */
XUStatus addTerm(SetPayload *set, XUPoolh pool, Span term)
{
    // Growing one place early keeps a zeroed record behind the last term: with room for 10, the
    // tenth term (termCount is 9) first extends the array to 20.
    if (set->termCount + 1 >= set->termCapacity && growTerms(set, pool) != XU_OK)
        return XU_NOMEM;
    // The record points into the expression's text and copies nothing; it gets text of its own
    // only if unescaping changes it.
    XUStringHandle strings = set->expression->extHandle;
    strings->stringInitStatic(strings, &set->terms[set->termCount], pool,
                              term.empty() ? nullptr : term.p, term.n);
    ++set->termCount;
    return XU_OK;
}

} // namespace

/* set target = operand {operator operand}
 * operator: one of % * + - / ^; no precedence, no grouping. */
extern "C" XUStatus engineParseSet(void *target, XUPoolh pool, const XUChar *first,
                                   const XUChar *last)
{
    auto *set = static_cast<SetPayload *>(target);
    Span s = spanOf(first, last);
    XUStrSize equals = find(s, u'=');
    if (equals < 0)
        return SCRIPT_PARSE_BADTAG;
    XUStatus status = setText(set->target, trimEnd(s.upTo(equals)));
    if (status == XU_OK)
        status = setText(set->expression, trimEnd(s.from(skipWhite(s, equals + 1))));
    if (status != XU_OK)
        return status;

    // Reset together with the array, because growTerms adds to termCapacity and copies termCount
    // records. Starting from zero, the call below makes the first ten places.
    set->termCount = 0;
    set->termCapacity = 0;
    if (set->terms != nullptr) {
        xumRelease(pool, set->terms);
        set->terms = nullptr;
    }
    if (growTerms(set, pool) != XU_OK)
        return XU_NOMEM;

    /* The terms view the expression's own text, which stays put from here. */
    const Span e{set->expression->stg, set->expression->len};
    // Operands and operators alternate, each becoming a term. "a+-5 * b" gives the five terms "a",
    // "+", "-5", "*" and "b". An empty expression leaves the loop at once with no terms.
    XUStrSize p = 0;
    while (true) {
        p = skipWhite(e, p);
        if (p >= e.n)
            break;
        XUStrSize end;
        bool quoted = false;
        if (e[p] == u'"') {
            // Operators and blanks inside quotes belong to the text. If the closing quote is not
            // found, or the step over a backslash overshoots, the term is cut at the end of the
            // expression.
            XUStrSize r = p + 1;
            while (r < e.n && e[r] != u'"')
                r += e[r] == u'\\' ? 2 : 1;
            end = r < e.n ? r + 1 : e.n;
            quoted = true;
        } else {
            // An operator unit where an operand is due is read as its sign, so it is taken in
            // before the scan that stops at operators.
            end = isOperatorUnit(e[p]) ? p + 1 : p;
            while (end < e.n && !isWhite(e[end]) && !isOperatorUnit(e[end]))
                ++end;
        }
        status = addTerm(set, pool, e.sub(p, end));
        if (status == XU_OK && quoted)
            status = engineUnescapeString(&set->terms[set->termCount - 1]);
        if (status != XU_OK)
            return status;
        p = skipWhite(e, end);
        if (p >= e.n)
            break;
        // Something follows the operand that does not join it to another, as in "a b".
        if (!isOperatorUnit(e[p]))
            return SCRIPT_UNKNOWN_OPERATOR;
        status = addTerm(set, pool, e.sub(p, p + 1));
        if (status != XU_OK)
            return status;
        ++p;
    }
    return XU_OK;
}

/* -------------------------------------------------------------- conditions */

namespace {

/* Cuts a condition into at most 4 tokens at white space outside quotes and
 * parentheses. */
XUStatus conditionTokens(Span s, Span (&tokens)[4], int *count)
{
    *count = 0;
    // Parenthesis depth, the open quote unit (0 for none) and the start of the current token (-1
    // between tokens) are the whole state of the scan.
    int level = 0;
    XUChar quote = 0;
    XUStrSize start = -1;
    // Starts a token unless one is running. The limit is checked here, before a fifth token can
    // begin, which keeps both writes to tokens within the array.
    auto open = [&](XUStrSize i) {
        if (start >= 0)
            return true;
        if (*count == 4)
            return false;
        start = i;
        return true;
    };
    for (XUStrSize i = 0; i < s.n; ++i) {
        const XUChar c = s[i];
        if (quote != 0) {
            // The unit after a backslash is skipped so that it cannot close the quote. If the text
            // ends there, quote is still set and the missing quote is reported below.
            if (c == u'\\') {
                if (i + 1 >= s.n)
                    break;
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == u'\\')
            return SCRIPT_PARSE_BADTAG;
        // Blanks within parentheses do not cut: "f(a, b) == 3" gives the three tokens "f(a, b)",
        // "==" and "3".
        if (level == 0 && isWhite(c)) {
            if (start >= 0) {
                tokens[(*count)++] = s.sub(start, i);
                start = -1;
            }
            continue;
        }
        if (!open(i))
            return SCRIPT_PARSE_BADTAG;
        if (c == u'"' || c == u'\'')
            quote = c;
        else if (c == u'(')
            ++level;
        else if (c == u')' && level > 0)
            --level;
    }
    // Quotes are reported before parentheses, since a parenthesis behind an unclosed quote was not
    // counted and the depth says little then.
    if (quote == u'\'')
        return SCRIPT_SINGLE_QUOTE_MISSING;
    if (quote == u'"')
        return SCRIPT_QUOTE_MISSING;
    if (level > 0)
        return SCRIPT_CLOSE_PAREN_MISSING;
    if (start >= 0)
        tokens[(*count)++] = s.from(start);
    return XU_OK;
}

bool isCastToken(Span t) { return t.n >= 2 && t[0] == u'(' && t[t.n - 1] == u')'; }

/* The bare type or class name of a cast token. */
XUStatus setCast(XUString *cast, Span token)
{
    // No cast was given: the field is emptied. Otherwise the token must be enclosed in
    // parentheses, and "( int )" is stored as "int".
    if (token.empty())
        return setText(cast, token);
    if (!isCastToken(token))
        return SCRIPT_PARSE_BADCAST;
    return setText(cast, trim(token.sub(1, token.n - 1)));
}

} // namespace

/* if|elseif|until|do while [(cast)] left [operator [(cast)] right] */
extern "C" XUStatus engineParseCondition(void *target, XUPoolh pool, const XUChar *first,
                                         const XUChar *last)
{
    auto *c = static_cast<ConditionPayload *>(target);
    XUStatus status = XU_OK;
    // All five texts are emptied first, because several forms fill just some of them. After a
    // failure the remaining strings are passed over and the status is returned.
    for (XUString *s : {c->left, c->operatorText, c->right, c->leftCast, c->rightCast}) {
        if (status == XU_OK)
            status = setText(s, Span{});
    }
    if (status != XU_OK)
        return status;
    // Defaults for a condition with a single operand: no argument list, and Equal as the code
    // while the operator text stays empty.
    c->argumentCount = -1;
    c->compareCode = Equal;

    Span t[4];
    int count = 0;
    status = conditionTokens(spanOf(first, last), t, &count);
    if (status != XU_OK)
        return status;

    Span left, op, right, leftCast, rightCast;
    // The number of tokens decides the form. Two can only be a cast with its operand, three are
    // left, operator and right.
    switch (count) {
    case 0:
        return SCRIPT_PARSE_BADTAG;
    case 1:
        left = t[0];
        break;
    case 2:
        if (!isCastToken(t[0]))
            return SCRIPT_PARSE_BADCAST;
        leftCast = t[0];
        left = t[1];
        break;
    case 3:
        left = t[0];
        op = t[1];
        right = t[2];
        break;
    default:
        // Four tokens hold one cast, and the second token tells on which side: in "a == (int) b"
        // it is the operator, in "(int) a == b" it is the left operand and the operator comes
        // third.
        if (engineFindCompareOperator(t[1].p, t[1].n) != nullptr) {
            left = t[0];
            op = t[1];
            rightCast = t[2];
        } else {
            leftCast = t[0];
            left = t[1];
            op = t[2];
        }
        right = t[3];
        break;
    }
    if (count >= 3) {
        // Looked up for both the three- and the four-token form, so an unknown operator is refused
        // here whichever way the tokens were assigned.
        const ScriptCompareEntry *row = engineFindCompareOperator(op.p, op.n);
        if (row == nullptr)
            return SCRIPT_UNKNOWN_COMPARISON;
        c->compareCode = static_cast<uint32_t>(row->code);
        status = setText(c->operatorText, op);
        if (status != XU_OK)
            return status;
    }
    // The four-token casts were assigned without a look at their form; setCast refuses those
    // without parentheses with SCRIPT_PARSE_BADCAST.
    status = setCast(c->leftCast, leftCast);
    if (status == XU_OK)
        status = setCast(c->rightCast, rightCast);
    if (status != XU_OK)
        return status;

    // Quoted operands come first so that a "(" within them is not taken for a call. Double-quoted
    // text has its escapes resolved, single-quoted text is stored as written.
    if (startsWith(left, u'"')) {
        status = setText(c->left, left);
        if (status == XU_OK)
            status = engineUnescapeString(c->left);
    } else if (startsWith(left, u'\'')) {
        status = setText(c->left, left);
    } else {
        XUStrSize paren = find(left, u'(');
        // A call on the left, such as "o.size(a)", is split into its target and its arguments.
        if (paren >= 0) {
            status = parseArgumentsOf(c->left, pool, left, paren, &c->arguments,
                                      &c->argumentCount);
            left = left.upTo(paren);
        }
        if (status == XU_OK)
            status = setText(c->left, left);
    }
    if (status != XU_OK)
        return status;

    // The right side has no argument fields: a text with parentheses is stored whole. With one or
    // two tokens the span is empty and the field stays empty.
    status = setText(c->right, right);
    if (status == XU_OK && startsWith(right, u'"'))
        status = engineUnescapeString(c->right);
    return status;
}

/* -------------------------------------------------------- function headers */

/* function returnType name([type name {, type name}]) */
extern "C" XUStatus engineParseFunctionDeclaration(XUScriptContext *context,
                                                   const EngineClassLookup *lookup,
                                                   FunctionDefinition **definition,
                                                   const XUChar *first, const XUChar *last)
{
    if (definition == nullptr)
        return XU_ARGERROR;
    *definition = nullptr;
    if (context == nullptr)
        return XU_ARGERROR;
    // Lives on the stack, so a failed parse frees the partial definition when this function
    // returns, and *definition remains NULL.
    DefinitionBuilder builder(context);
    XUStatus status = parseHeader(builder, lookup, spanOf(first, last));
    if (status == XU_OK)
        *definition = builder.release();
    return status;
}
