/*
 * writers.cc - the small writers every emitter shares: text helpers, the
 * formatted line, C literals and comment bodies made from script text,
 * statement headers, scope labels and jumps, the loop stack, the open-block
 * test, the error exits and run-time checks, the cancel test and literal
 * output.
 *
 * Literal form: XUTEXT("...") with the C escapes \t \n \r \" \\, every unit
 * outside printable ASCII as a hexadecimal escape (closed off with "" when
 * a hex digit follows), "?" after "?" as \? so that no trigraph forms, and a
 * new piece on the next line after every 81 units of the text.
 */
#include "codegen.h"

#include <algorithm>
#include <cstring>

namespace xucodegen {

/* ---------------------------------------------------------------- text */

V16 view(const XUString *s)
{
    // A null record, one without storage and a length of zero or less all give the same empty
    // view, so callers need no null test. The view borrows the string's storage.
    if (s == nullptr || s->stg == nullptr || s->len <= 0)
        return V16();
    return V16(s->stg, static_cast<size_t>(s->len));
}

V16 view(const XUString &s) { return view(&s); }

U16 copyOf(const XUString *s) { return U16(view(s)); }

U16 toU16(const char *ascii)
{
    U16 out;
    appendAscii(out, ascii);
    return out;
}

void appendAscii(U16 &text, const char *ascii)
{
    size_t n = std::strlen(ascii);
    size_t at = text.size();
    text.resize(at + n);
    // The cast to unsigned char keeps a byte above 0x7f from being sign-extended into a unit such
    // as 0xffe9.
    for (size_t i = 0; i < n; ++i)
        text[at + i] = static_cast<unsigned char>(ascii[i]);
}

bool isWhite(XUChar c) { return gvIsSpaceT(c) != FALSE; }

V16 trim(V16 s)
{
    size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b]))
        ++b;
    // The bound is b, not 0: for an all-white text the first loop has already moved b up to e, and
    // the result is an empty view.
    while (e > b && isWhite(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

U16 decimal(int64_t value)
{
    char buffer[24];
    // Negating in unsigned arithmetic keeps the lowest int64_t valid, as its positive value has no
    // signed form. The digits are then filled in from the end of the buffer, whose 24 bytes hold
    // the longest case of 19 digits and a sign.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char *p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return U16(p, buffer + sizeof buffer);
}

namespace {

const char *const kCKeywords[] = {
    "auto",     "break",    "case",     "char",   "const",    "continue", "default",
    "do",       "double",   "else",     "enum",   "extern",   "float",    "for",
    "goto",     "if",       "inline",   "int",    "long",     "register", "restrict",
    "return",   "short",    "signed",   "sizeof", "static",   "struct",   "switch",
    "typedef",  "union",    "unsigned", "void",   "volatile", "while",    "_Alignas",
    "_Alignof", "_Atomic",  "_Bool",    "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Static_assert", "_Thread_local", "asm", "typeof"};

bool asciiLetter(XUChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool asciiDigit(XUChar c) { return c >= u'0' && c <= u'9'; }
bool hexDigit(XUChar c)
{
    return asciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

bool isCIdentifier(V16 name)
{
    // The empty test must come first, because name[0] is read in the same condition.
    if (name.empty() || name.size() > kMaxNameUnits || !(asciiLetter(name[0]) || name[0] == u'_'))
        return false;
    for (XUChar c : name) {
        if (!(asciiLetter(c) || asciiDigit(c) || c == u'_'))
            return false;
    }
    for (const char *k : kCKeywords) {
        // Sizes are compared before characters, so "integer" is not taken for "int" and std::equal
        // never reads past the keyword.
        if (name.size() == std::strlen(k) && std::equal(name.begin(), name.end(), k))
            return false;
    }
    return true;
}

// Each underscore in the result starts a two-character code, so different names cannot meet in one
// C name: "a.b" becomes "a_db", while a name already spelled "a_db" becomes "a_udb".
U16 encodedName(V16 name)
{
    U16 out;
    for (XUChar c : name) {
        if (c == u'_')
            out += u"_u";
        else if (c == u'.')
            out += u"_d";
        else
            out.push_back(c);
    }
    return out;
}

U16 variableCName(const VariableNode &node)
{
    // Membership is tested before isGlobal, so a non-static member gets "m_" in either case; a
    // static member falls through and is named by isGlobal alone. Unlike functionCName, the name
    // goes in unencoded.
    if (node.isMember && !node.isStatic)
        return u"m_" + node.name;
    if (node.isGlobal)
        return u"g_" + node.name;
    return u"lv_" + node.name;
}

U16 functionCName(V16 name) { return u"fn_" + encodedName(name); }

XUString staticString(CodegenState &st, V16 text)
{
    // An empty text goes down as a null pointer with length 0, whereas newString passes a real
    // empty literal; neither relies on what data() returns for an empty view.
    return xuscView(st.context, text.empty() ? nullptr : text.data(), static_cast<XUStrSize>(text.size()));
}

XUString *newString(CodegenState &st, V16 text)
{
    return xuscNewText(st.context, text.empty() ? u"" : text.data(), static_cast<XUStrSize>(text.size()));
}

VariableNode *VariableList::add(V16 name, char type, V16 className)
{
    auto node = std::make_unique<VariableNode>();
    node->name = U16(name);
    node->type = type;
    node->className = U16(className);
    // The index continues from the last node and starts at 0. A name already in the list is not
    // refused, and find then returns the earlier node. The list owns the node, and the returned
    // pointer stays good while the list grows, since only the owning pointers move.
    node->index = nodes.empty() ? 0 : nodes.back()->index + 1;
    nodes.push_back(std::move(node));
    return nodes.back().get();
}

VariableNode *VariableList::find(V16 name) const
{
    for (const auto &n : nodes) {
        if (n->name == name)
            return n.get();
    }
    return nullptr;
}

/* ------------------------------------------------------- formatted line */

Out &Out::operator<<(int64_t n) { return *this << V16(decimal(n)); }

// Arguments are used up in order, and the argument's own kind, not the letter after "%", decides
// how it is written. Once they run out, a later %s or %d is copied as plain text. For example,
// ",%d" with 12 gives ",12".
void format(Out &o, V16 pattern, std::initializer_list<FormatArg> args)
{
    if (!o.ok())
        return;
    U16 line;
    auto arg = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() &&
            (pattern[i + 1] == u's' || pattern[i + 1] == u'd') && arg != args.end()) {
            if (arg->isNumber)
                line += decimal(arg->number);
            else
                line.append(arg->text);
            ++arg;
            ++i;
        } else {
            line.push_back(pattern[i]);
        }
    }
    // The line is built apart from the output, so one of kFormatUnits units or more fails as a
    // whole and leaves no partial text behind.
    if (line.size() >= kFormatUnits) {
        o.fail(XU_BUFTOOSMALL);
        return;
    }
    o << line;
}

/* --------------------------------------------------- literals, comments */

namespace {

void appendHex(U16 &t, unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    char buffer[8];
    int n = 0;
    // Digits come out lowest first and are pushed in reverse below. The do loop makes a zero unit
    // yield "0", not an empty escape.
    do {
        buffer[n++] = digits[value & 15];
        value >>= 4;
    } while (value != 0);
    while (n > 0)
        t.push_back(static_cast<unsigned char>(buffer[--n]));
}

/* One unit of a literal; *hexOpen tells that a hexadecimal escape was just
 * written and must not run into a following hex digit. */
void writeLiteralUnit(U16 &t, XUChar c, XUChar previous, bool &hexOpen)
{
    // The flag is saved and cleared up front, so each early return leaves it false and only the
    // hexadecimal branch at the end sets it again.
    bool wasHex = hexOpen;
    hexOpen = false;
    switch (c) {
    case u'\t':
        t += u"\\t";
        return;
    case u'\n':
        t += u"\\n";
        return;
    case u'\r':
        t += u"\\r";
        return;
    case u'"':
        t += u"\\\"";
        return;
    case u'\\':
        t += u"\\\\";
        return;
    case u'?':
        t += previous == u'?' ? u"\\?" : u"?";
        return;
    default:
        break;
    }
    if (c >= 0x20 && c < 0x7f) {
        // Without the split, unit 1 followed by "a" would read as the single escape \x1a; written
        // as \x1" "a it stays two units. A following "g" needs no split.
        if (wasHex && hexDigit(c))
            t += u"\" \"";
        t.push_back(c);
        return;
    }
    t += u"\\x";
    appendHex(t, c);
    hexOpen = true;
}

} // namespace

// Appends straight to the output's text. With withLength, a comma and the number of units follow
// the literal, ",0" for an empty one.
void writeTextLiteral(Out &o, V16 text, bool quoteFlag, bool withLength)
{
    if (!o.ok())
        return;
    U16 &t = o.t;
    if (text.empty()) {
        t += u"XUTEXT(\"\")";
        if (withLength)
            t += u",0";
        return;
    }
    t += u"XUTEXT(\"";
    int64_t written = 0;
    bool hexOpen = false;
    XUChar previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The break counts units written, not positions in the text. Closing the piece also ends a
        // hexadecimal escape, so the flag is cleared; previous is kept, so a "?" that opens the
        // new piece is still escaped after a "?" that closed the old one.
        if (written > 0 && written % 81 == 0) {
            t += u"\")\nXUTEXT(\"";
            hexOpen = false;
        }
        XUChar c = text[i];
        // An escaped quote shrinks to a plain quote unless that quote is the last unit of the
        // text. In a\"b the pair counts as one unit; in a\" both the backslash and the quote are
        // written.
        if (quoteFlag && c == u'\\' && i + 1 < text.size() - 1 && text[i + 1] == u'"') {
            ++i;
            c = u'"';
        }
        writeLiteralUnit(t, c, previous, hexOpen);
        previous = c;
        ++written;
    }
    t += u"\")";
    if (withLength)
        o << u"," << written;
}

void emitStringLiteral(Out &o, V16 units, bool keepEscapedQuote)
{
    writeTextLiteral(o, units, keepEscapedQuote);
}

void writeCommentText(Out &o, V16 text)
{
    if (!o.ok())
        return;
    U16 &t = o.t;
    for (size_t i = 0; i < text.size(); ++i) {
        XUChar c = text[i];
        XUChar next = i + 1 < text.size() ? text[i + 1] : 0;
        // A complete surrogate pair is copied whole here, so the test below meets only lone halves
        // and turns them into dots along with the control characters.
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
            t.push_back(c);
            t.push_back(next);
            ++i;
            continue;
        }
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0x7f ||
            (c >= 0xd800 && c <= 0xdfff)) {
            t.push_back(u'.');
            continue;
        }
        t.push_back(c);
        if ((c == u'*' && next == u'/') || (c == u'/' && next == u'*') || (c == u'?' && next == u'?')) {
            t.push_back(u' ');
        } else if (c == u'\\') {
            /* A backslash before a line end (blanks between or not) would
             * join the next line to this one. */
            size_t k = i + 1;
            while (k < text.size() && (text[k] == u' ' || text[k] == u'\t' || text[k] == 0x0b ||
                                       text[k] == 0x0c))
                ++k;
            // The end of the text counts as a line end too, because what the caller writes next
            // may be one.
            if (k == text.size() || text[k] == u'\n' || text[k] == u'\r')
                t.push_back(u'.');
        }
    }
}

bool isCharLiteral(V16 text)
{
    // Three units form a plain literal and four an escaped one. Only a backslash is refused in the
    // middle of three, so ''' is accepted as the quote character.
    if (text.size() == 3)
        return text[0] == u'\'' && text[2] == u'\'' && text[1] != u'\\';
    if (text.size() == 4)
        return text[0] == u'\'' && text[3] == u'\'' && text[1] == u'\\';
    return false;
}

// Call it only with a text that isCharLiteral accepted, as the units are read without a size test.
// In the four-unit form index 2 is the character after the backslash: '\n' gives 10, and an escape
// not in the switch gives the character itself.
XUChar charLiteralCode(V16 literal)
{
    if (literal.size() == 3)
        return literal[1];
    switch (literal[2]) {
    case u'n':
        return 10;
    case u't':
        return 9;
    case u'r':
        return 13;
    case u'0':
        return 0;
    case u'a':
        return 7;
    case u'b':
        return 8;
    case u'f':
        return 12;
    case u'v':
        return 11;
    default:
        return literal[2];
    }
}

void writeCharCode(Out &o, XUChar code) { o << u"((XUChar)" << static_cast<int64_t>(code) << u")"; }

/* ---------------------------------------------------- headers, strings */

void emitStatementHeader(CodegenState &st, Out &o, StatementKind kind, V16 keyword, V16 statement)
{
    // The engine record exists only to obtain the statement's printed text. If creating, parsing
    // or describing it fails, no error is raised; the tag is then written from the raw keyword and
    // statement.
    ScriptStatement *record = nullptr;
    XUString *described = nullptr;
    if (engineNewStatement(st.context, kind, &record) == XU_OK) {
        if (record->parse == nullptr ||
            record->parse(record->parseTarget, st.context->pool, firstOf(statement), lastOf(statement)) == XU_OK)
            described = engineStatementText(st.context, nullptr, record);
        // The record is freed before the text is used, so the text has to stand on its own; it is
        // destroyed separately once written.
        engineFreeStatement(st.context, record);
    }
    if (described != nullptr) {
        o << u"\n/*** statement ***/\n" << u"tag=";
        writeTextLiteral(o, view(described));
        o << u";\n";
        xuscDestroyText(described);
        return;
    }
    o << u"\n/*** statement ***/\n" << u"tag=";
    writeTextLiteral(o, keyword);
    // This literal directly follows the keyword's, and C joins adjacent string literals into one.
    if (!statement.empty())
        writeTextLiteral(o, statement);
    o << u";\n";
}

void emitStaticString(Out &o, V16 text, V16 local)
{
    o << u"xuStringInitStatic( context->xustring,&" << local << u",context->pool,";
    writeTextLiteral(o, text);
    o << u",";
    // The length counts the units of the text, not the characters of its escaped form: a tab
    // counts 1 although \t takes two characters.
    format(o, u"%d );\n", {static_cast<int64_t>(text.size())});
}

/* -------------------------------------------------------------- labels */

void emitScopeLabelPrefix(CodegenState &st, Out &o)
{
    // Jumps and labels must both take their prefix from here, or a goto would miss its target.
    // Overload 2 of add gives "add_2", and a label then reads "add_2_LOOP_1"; overload 0 adds no
    // number.
    if (!st.inFunction || st.function == nullptr) {
        o << u"main";
        return;
    }
    o << view(st.function->definition->name);
    if (st.function->overload != 0)
        format(o, u"_%d", {st.function->overload});
}

void emitTryLabel(CodegenState &st, Out &o, int kind, bool colon)
{
    Scope &s = st.scope();
    emitScopeLabelPrefix(st, o);
    // Kind 1 names the catch label and any other value the end label. The number is that of the
    // innermost open try, so the call must come while that block is still on the stack.
    format(o, kind == 1 ? u"_catch_%d" : u"_endtry_%d", {s.tryLabels[s.tryDepth]});
    if (colon)
        o << u":";
}

void emitLoopLabel(CodegenState &st, Out &o, int which, bool colon)
{
    Scope &s = st.scope();
    static const char16_t *const kNames[] = {u"_LOOP_%d", u"_LOOPCOND_%d", u"_LOOPEND_%d"};
    // which indexes the three names directly and must be 0, 1 or 2. The number belongs to the
    // innermost loop, so pushLoop has to run first.
    format(o, kNames[which], {s.loopLabels[s.loopDepth]});
    if (colon)
        o << u":";
}

void emitAbortJump(CodegenState &st, Out &o)
{
    Scope &s = st.scope();
    int32_t d = s.tryDepth;
    // A try whose catch has begun can no longer take the abort, so the search moves outwards. With
    // two levels open and the inner catch seen, the jump goes to the outer catch; with none left,
    // it goes to the release of the variables.
    while (d > 0 && s.tryCatchSeen[d])
        --d;
    o << u"goto ";
    emitScopeLabelPrefix(st, o);
    if (d == 0)
        o << u"_releaseVariables;\n";
    else
        format(o, u"_catch_%d;\n", {s.tryLabels[d]});
}

XUStatus pushLoop(CodegenState &st, uint8_t kind)
{
    Scope &s = st.scope();
    // The depth is raised before its slot is written, so slot 0 stays unused, depth 0 means no
    // loop, and the last usable index is kStackSize - 1.
    if (s.loopDepth >= kStackSize - 1)
        return SCRIPT_DO_TOO_DEEP;
    ++s.loopDepth;
    ++s.loopCounter;
    // The label number comes from the running counter, not from the depth, so two loops in
    // sequence at the same depth get different labels.
    s.loopLabels[s.loopDepth] = s.loopCounter;
    s.loopKinds[s.loopDepth] = kind;
    return XU_OK;
}

XUStatus checkOpenBlocks(CodegenState &st)
{
    Scope &s = st.scope();
    // When several kinds of block are open, only the first in the order if, try, loop is reported.
    if (s.ifDepth > 0)
        return SCRIPT_OPENIF;
    if (s.tryDepth > 0)
        return SCRIPT_OPENTRY;
    if (s.loopDepth > 0)
        return SCRIPT_OPENLOOP;
    return XU_OK;
}

/* ------------------------------------------------- exits and checks */

void emitErrorExit(CodegenState &st, Out &o, const U16 *cleanup)
{
    if (cleanup == nullptr) {
        o << u"if ( result!=XU_OK ) goto ";
        emitScopeLabelPrefix(st, o);
        o << u"_releaseVariables;\n";
        return;
    }
    // The cleanup lines run before the jump. The exit goes directly to the release label and does
    // not look for an enclosing catch as emitAbortJump does.
    o << u"if ( result!=XU_OK ) {\n" << *cleanup << u"\n" << u"    goto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables" << u";\n}\n";
}

void emitCheck(CodegenState &st, Out &o, V16 condition, V16 status, const U16 *extra)
{
    if (extra == nullptr || extra->empty()) {
        o << u"if ( " << condition << u" ) { result=" << status << u"; goto ";
        emitScopeLabelPrefix(st, o);
        o << u"_releaseVariables;" << u" }\n";
        return;
    }
    // The extra lines are copied as they are and must bring their own final newline; emitErrorExit
    // adds one after its cleanup, this function does not.
    o << u"if ( " << condition << u" ) {\n    result=" << status << u";\n" << *extra;
    // Either spelling of the null-object status adds the same log lines. They print tag, the
    // variable that emitStatementHeader assigns in the generated code.
    if (st.externalCompiler &&
        (status == u"CallNullObjectReference" || status == u"SCRIPT_CALL_NULLOBJECT")) {
        o << u"    LogErrorStatus( xuScriptContextGetLogger( context ),0,SCRIPT_CALL_NULLOBJECT );\n"
          << u"    LogError( xuScriptContextGetLogger( context ),0,XUTEXT(\"%s\"),tag );\n";
    }
    o << u"    goto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables;" << u"\n}\n";
}

void emitClassMemberLookup(CodegenState &st, Out &o, V16 name, const U16 *cleanup)
{
    st.need(needStaticMember);
    st.need(needStaticMemberValue);
    emitStaticString(o, name, u"staticMember");
    // A static function has no this pointer, so there the class has to come from thisClass.
    o << (st.inStaticFunction()
              ? u"staticMemberValue=engineGetClassMember( context,thisClass,&staticMember );\n"
              : u"staticMemberValue=engineGetClassMember( context,this->object.classDefinition,&staticMember );\n");
    emitCheck(st, o, u"staticMemberValue==NULL", u"SCRIPT_UNKNOWNMEMBER", cleanup);
}

void emitContextVariableLookup(CodegenState &st, Out &o, V16 name)
{
    st.need(needName);
    st.need(needResultVariable);
    emitStaticString(o, name, u"name");
    o << u"resultVariable=findVariable( context,&name );\n";
    emitCheck(st, o, u"resultVariable==NULL", u"SCRIPT_UNKNOWNVARIABLE", nullptr);
}

void emitReleaseOperand1(Out &o)
{
    // The operand is set to NULL after its release, so running these generated lines twice
    // releases the object once.
    o << u"if ( operand1.objectValue!=NULL )\n" << u"    releaseCObject( context,operand1.objectValue );\n"
      << u"operand1.objectValue=NULL;\n";
}

/* ------------------------------------------- cancel test, literal output */

void emitCancelTest(CodegenState &st, Out &o)
{
    /* The context holds the kernel event itself: the test reads it directly. */
    if (st.externalCompiler)
        o << u"if ( context->threadCancel!=NULL && "
          << u"     xutEventTest( context->threadCancel,(uint32_t *) &result )==TRUE ) {\n";
    else
        o << u"if ( xuScriptContextRunCancelled( context ) == TRUE ) {\n";
    // Both openings above share this body. The event test may have stored the event's value in
    // result, so the status is assigned before the jump.
    o << u"    result=SCRIPT_CANCELLED;\n" << u"    goto ";
    emitScopeLabelPrefix(st, o);
    o << u"_releaseVariables;\n" << u"}\n\n";
}

size_t outputPiece(V16 text, size_t at)
{
    // at must not lie beyond the end, or the subtraction would wrap. A text of 200 units gives
    // pieces of 80, 80 and 40; a surrogate pair across a border shortens the piece to 79. No piece
    // reaches the 81 units at which writeTextLiteral starts a new line.
    size_t n = std::min<size_t>(80, text.size() - at);
    if (at + n < text.size() && n > 1) {
        XUChar last = text[at + n - 1], next = text[at + n];
        if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff)
            --n;
    }
    return n;
}

void emitLiteralOutput(CodegenState &st, Out &o, V16 literal)
{
    o << u"if ( context->outputVector != NULL ) {\n";
    for (size_t at = 0, n = 0; at < literal.size(); at += n) {
        n = outputPiece(literal, at);
        V16 piece = literal.substr(at, n);
        o << u"result=(*(context->outputVector))( context,";
        writeTextLiteral(o, piece);
        format(o, u",%d", {static_cast<int64_t>(piece.size())});
        o << u",context->outputInfo );\n";
        // Each piece gets its own test, so a failed write stops the generated code before the next
        // piece.
        emitErrorExit(st, o, nullptr);
    }
    o << u"}\n";
}

} // namespace xucodegen
