/*
 * http.cc - HTTPHeaders and HTConnection of xuscript.lang: a netagent
 * header list, and a netagent connection that scripts open, send requests
 * and bodies over, and read answers from.
 *
 * A failure of netagent while opening, sending or reading becomes a script
 * exception whose text is the status's message (a time-out also sets
 * timedOut). Texts netagent refuses as arguments (a path holding a line
 * break) come back as XU_ARGERROR without an exception, as every other
 * bad argument does.
 */
#include "net_classes.h"

#include "scstring.h"

#include <initializer_list>

namespace {

using namespace xuscnet;

// The cast checks nothing. An object that came in as an argument must pass isA first; only the
// object a method was called on, or one just created from the class, may go straight in.
XUScriptHTTPHeaders *asHeaders(XUScriptObject *o) { return reinterpret_cast<XUScriptHTTPHeaders *>(o); }
XUScriptHTTPConnection *asConnection(XUScriptObject *o)
{
    return reinterpret_cast<XUScriptHTTPConnection *>(o);
}

/* The netagent the class is used with (loaded by every constructor). */
NetAgentExt *agentOf(XUScriptContext *context)
{
    // The status is dropped because callers have nothing to report here; the constructors call
    // netagentExtension themselves, since for them a failed load is the answer to return.
    XUStatus ignored = XU_OK;
    return netagentExtension(context, &ignored);
}

/* ---------------------------------------------------------- HTTPHeaders */

XUStatus headersCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *)
{
    XUStatus st = XU_OK;
    NetAgentExt *agent = netagentExtension(context, &st);
    if (agent == nullptr)
        return st;
    // Null both for the constructor without arguments and for a null passed to the other one;
    // either way the new object starts with an empty list.
    XUScriptObject *other = objectArg(args, numargs, 0);
    if (other != nullptr && !isA(context, other, XUSC_CLASS_HTTPHEADERS))
        return XU_ARGERROR;
    // The list is cloned, not shared, because each HTTPHeaders destroys its own list; with a
    // shared one the second destructor would work on freed memory.
    if (other != nullptr && asHeaders(other)->headers != nullptr)
        return agent->htHeadersClone(asHeaders(other)->headers, context->pool,
                                     &asHeaders(object)->headers);
    return agent->htCreateHeaders(agent, context->pool, 1, &asHeaders(object)->headers);
}

XUStatus headersDestroy(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    // A reference to the field itself, so that clearing it below changes the object and not a
    // local copy.
    HTHeaderList *&list = asHeaders(object)->headers;
    if (list != nullptr)
        list->generic.destroy(list);
    // With the field cleared, a second run finds no list and does nothing.
    list = nullptr;
    return XU_OK;
}

XUStatus headersSetValue(XUScriptContext *context, XUScriptObject *object, cVal *args,
                         int numargs, cVal *)
{
    XUScriptObject *name = objectArg(args, numargs, 0);
    XUScriptObject *value = objectArg(args, numargs, 1);
    HTHeaderList *list = asHeaders(object)->headers;
    // The name is required, but a null value is allowed and is handed on as null below. The class
    // tests must come before textOf, which is used on the objects as Strings.
    if (name == nullptr || list == nullptr || !isA(context, name, XUSC_CLASS_STRING) ||
        (value != nullptr && !isA(context, value, XUSC_CLASS_STRING)))
        return XU_ARGERROR;
    NetAgentExt *agent = agentOf(context);
    XUString *n = textOf(name);
    if (value == nullptr)
        return agent->htHeadersSet(list, n->stg, static_cast<size_t>(n->len), nullptr);
    XUString *v = textOf(value);
    // The header list is given a separate string made in the context's pool, not the script
    // object's own text. The name needs no copy here; it goes in as pointer and length.
    XUString *copy = v->extHandle->stringCreate(static_cast<XUExtensionh>(v->extHandle),
                                                context->pool, v->stg, v->len, TRUE);
    if (copy == nullptr)
        return XU_NOMEM;
    XUStatus st = agent->htHeadersSet(list, n->stg, static_cast<size_t>(n->len), copy);
    // The reference from stringCreate is given up whether or not the value was stored, which is
    // why the status is held in st across the release.
    copy->hdr.release(copy);
    return st;
}

XUStatus headersGetValue(XUScriptContext *context, XUScriptObject *object, cVal *args,
                         int numargs, cVal *result)
{
    XUScriptObject *name = objectArg(args, numargs, 0);
    HTHeaderList *list = asHeaders(object)->headers;
    if (name == nullptr || list == nullptr || !isA(context, name, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *n = textOf(name);
    HTHeaderValue *value = nullptr;
    // A failed lookup goes back as a plain status, with no script exception, unlike the
    // connection's operations.
    XUStatus st = agentOf(context)->htHeadersGet(list, n->stg, static_cast<size_t>(n->len), &value);
    if (st != XU_OK)
        return st;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *text = nullptr;
    // A stored value can be of either string class. The UTF-8 kind has to be converted, while the
    // other can become a script String directly; the cast below is valid only after its isA test.
    // Any other class is answered with XU_FAILED.
    if (value->hdr.isA(value, "XUU8String"))
        text = lang->stringFromUTF8(context, value->stg, value->len, &st);
    else if (value->hdr.isA(value, "XUString"))
        text = lang->createString(context, reinterpret_cast<XUString *>(value), &st);
    else
        return XU_FAILED;
    if (text == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    return objectResult(context, text, result);
}

XUStatus headersNames(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    HTHeaderList *list = asHeaders(object)->headers;
    if (list == nullptr)
        return XU_ARGERROR;
    // Belongs to this method once htHeadersNames succeeds, so every path below has to pass the
    // destroy call that follows the loop.
    HTHeaderNames *names = nullptr;
    XUStatus st = agentOf(context)->htHeadersNames(list, &names);
    if (st != XU_OK)
        return st;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *array = lang->newObjArray(context, names->count, &st);
    // The array test sits in the loop condition, so a failed newObjArray skips the loop and still
    // reaches the shared cleanup.
    for (size_t i = 0; array != nullptr && st == XU_OK && i < names->count; ++i) {
        XUScriptObject *s = lang->stringFromUTF8(context, names->items[i].bytes,
                                                 static_cast<XUStrSize>(names->items[i].length),
                                                 &st);
        if (s != nullptr) {
            st = lang->arrayAddObj(context, array, s);
            // Drops this method's reference to the string whether or not the add succeeded; the
            // loop condition then sees the failure in st.
            lang->releaseObject(context, s);
        } else if (st == XU_OK) {
            // Null with a good status would otherwise let the loop go on and return a list with a
            // name left out.
            st = XU_NOMEM;
        }
    }
    // Must come after the loop, which reads the name bytes out of this block.
    names->generic.destroy(names);
    if (array == nullptr || st != XU_OK) {
        // A partly filled array is released, so the script gets either the full list or a failure.
        if (array != nullptr)
            lang->releaseObject(context, array);
        return st != XU_OK ? st : XU_NOMEM;
    }
    return objectResult(context, array, result);
}

/* --------------------------------------------------------- HTConnection */

/* A netagent failure as the script sees it. */
XUStatus failed(XUScriptContext *context, XUScriptObject *object, XUStatus st)
{
    if (st == XU_ARGERROR)
        return st;
    // The flag is set before the exception is thrown, so a handler can already ask timedOut(). The
    // callers clear it before their operation, and it therefore speaks of the latest one.
    if (st == HT_TIMEOUT)
        asConnection(object)->timedOut = TRUE;
    return throwStatus(context, st);
}

void setTimeouts(HTConnection *conn, uint32_t value)
{
    // An existing transport holds a time-out of its own, so both have to change for the new value
    // to reach it; without a transport only the connection's value is set.
    conn->timeout = value;
    if (conn->transport != nullptr)
        conn->transport->timeout = value;
}

/* The forms of the constructor, by their arguments. */
struct ConnectForm {
    bool url;        /* (url, settings[, time-out]) */
    bool tls;        /* a settings Dictionary follows the port */
    bool timeout;    /* the last argument is the time-out */
};

XUStatus connectWith(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     ConnectForm form)
{
    XUStatus st = XU_OK;
    NetAgentExt *agent = netagentExtension(context, &st);
    if (agent == nullptr)
        return st;
    XUScriptObject *target = objectArg(args, numargs, 0);
    // The Dictionary sits at index 1 after a url and at index 2 after host and port; -1 marks the
    // forms that have none.
    int settingsAt = form.url ? 1 : form.tls ? 2 : -1;
    XUScriptObject *settings = settingsAt >= 0 ? objectArg(args, numargs, settingsAt) : nullptr;
    // (url, settings, time-out) needs 2 + 1 = 3 cells, and (host, port, settings, time-out) needs
    // 2 + 1 + 1 = 4. The time-out is later read at expected - 1, index 2 or 3, so this sum has to
    // follow the signatures.
    int expected = (form.url ? 2 : 2 + (form.tls ? 1 : 0)) + (form.timeout ? 1 : 0);
    if (target == nullptr || numargs < expected || !isA(context, target, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    // Owns the narrow text for the whole function; the pointer from text() is handed to the
    // connect calls below and must not outlive it.
    NarrowText text;
    st = text.take(context, target);
    if (st != XU_OK)
        return st;
    HTOptions *options = nullptr;
    st = optionsFromDictionary(context, agent, settings, &options);
    if (st != XU_OK)
        return st;
    // A reference to the object's field, so the connect call stores the new connection where
    // connectionDestroy will look for it.
    HTConnection *&conn = asConnection(object)->connection;
    if (form.url)
        st = agent->htConnectURL(agent, context->pool, text.text(), options, &conn);
    else
        st = agent->htConnectHost(agent, context->pool, text.text(),
                                  static_cast<uint32_t>(args[1].uintValue), form.tls ? 1 : 0,
                                  options, &conn);
    // The options are this function's to free. That is done before the status is tested, so a
    // failed connect does not leak them.
    if (options != nullptr)
        options->generic.destroy(options);
    // A failed constructor answers with the plain status; it does not go through failed(), so no
    // exception text is made here.
    if (st != XU_OK)
        return st;
    // Has to wait until the connect call has succeeded, because setTimeouts writes into the
    // connection.
    if (form.timeout)
        setTimeouts(conn, static_cast<uint32_t>(args[expected - 1].intValue));
    if (!form.url && context->threadCancel != nullptr)
        agent->htSetCancelEvent(conn, context->threadCancel);
    return XU_OK;
}

// The flags are fixed per row because the cells do not say what they hold: (url, settings) and
// (host, port) both arrive as two cells, and only the signature tells them apart.
template <bool Url, bool Tls, bool Timeout>
XUStatus connectionCreate(XUScriptContext *context, XUScriptObject *object, cVal *args,
                          int numargs, cVal *)
{
    return connectWith(context, object, args, numargs, ConnectForm{Url, Tls, Timeout});
}

XUStatus connectionDestroy(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    // Works as in headersDestroy: a reference to the field, so that clearing it makes a repeated
    // call harmless.
    HTConnection *&conn = asConnection(object)->connection;
    if (conn != nullptr)
        conn->generic.destroy(conn);
    conn = nullptr;
    return XU_OK;
}

XUStatus connectionOpen(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                        cVal *)
{
    HTConnection *conn = asConnection(object)->connection;
    // Only the form with an argument changes the time-out, and it does so before htOpen, so the
    // new value already governs this open. The script's integer is cut to 32 bits: -1 becomes
    // 4294967295.
    if (numargs >= 1)
        setTimeouts(conn, static_cast<uint32_t>(args[0].intValue));
    asConnection(object)->timedOut = FALSE;
    // htOpen needs somewhere to put this value; nothing here reads it.
    uint64_t word = 0;
    XUStatus st = agentOf(context)->htOpen(conn, &word);
    return st == XU_OK ? st : failed(context, object, st);
}

XUStatus connectionIsOpen(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // Three states count as not open: new, closed and failed. Any other state answers true, so a
    // state added to netagent would count as open until it is listed here.
    uint32_t s = asConnection(object)->connection->state;
    result->boolValue = s == HT_STATE_NEW || s == HT_STATE_CLOSED || s == HT_STATE_FAILED ? FALSE
                                                                                          : TRUE;
    return XU_OK;
}

/* sendRequest and sendRequestWithContinue: (path), (method, path),
 * (method, path, third), (method, path, third, headers). */
XUStatus request(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                 int expect)
{
    if (numargs < 1 || numargs > 4)
        return XU_FAILED;
    // With a single argument the path is in cell 0; from two on the method takes that cell and the
    // path moves to cell 1. The later cells are read only when the count says they exist.
    XUScriptObject *method = numargs >= 2 ? objectArg(args, numargs, 0) : nullptr;
    XUScriptObject *path = objectArg(args, numargs, numargs >= 2 ? 1 : 0);
    XUScriptObject *third = numargs >= 3 ? objectArg(args, numargs, 2) : nullptr;
    XUScriptObject *headers = numargs >= 4 ? objectArg(args, numargs, 3) : nullptr;
    // Must precede asHeaders below, which would read any object as an HTTPHeaders. Null is fine
    // and sends no header list.
    if (headers != nullptr && !isA(context, headers, XUSC_CLASS_HTTPHEADERS))
        return XU_ARGERROR;
    // The narrow copies live until the end of the function, so their pointers stay valid
    // throughout htSendRequest.
    NarrowText m, p, t;
    XUStatus st = m.take(context, method);
    if (st == XU_OK)
        st = p.take(context, path);
    if (st == XU_OK)
        st = t.take(context, third);
    if (st != XU_OK)
        return st;
    // The path is the one text that cannot be left out. A missing method becomes GET in the call
    // below, and the third text may go through as null.
    if (p.text() == nullptr)
        return XU_ARGERROR;
    asConnection(object)->timedOut = FALSE;
    st = agentOf(context)->htSendRequest(asConnection(object)->connection,
                                         m.text() != nullptr ? m.text() : "GET", p.text(), t.text(),
                                         headers != nullptr ? asHeaders(headers)->headers : nullptr,
                                         expect);
    return st == XU_OK ? st : failed(context, object, st);
}

XUStatus sendRequest(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *)
{
    // The last argument is the only difference between this row body and sendRequestWithContinue;
    // it reaches htSendRequest unchanged.
    return request(context, object, args, numargs, 0);
}

XUStatus sendRequestWithContinue(XUScriptContext *context, XUScriptObject *object, cVal *args,
                                 int numargs, cVal *)
{
    return request(context, object, args, numargs, 1);
}

XUStatus sendData(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *)
{
    HTConnection *conn = asConnection(object)->connection;
    NetAgentExt *agent = agentOf(context);
    XUScriptObject *data = objectArg(args, numargs, 0);
    // A null Data turns into a call without bytes. This comes first because the code below reads
    // the Data's fields; a count given next to null is not looked at.
    if (data == nullptr)
        return agent->htSendData(conn, nullptr, 0);
    if (!isA(context, data, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    auto *d = reinterpret_cast<XUScriptData *>(data);
    // Without a count the whole Data is sent; a smaller count sends only its beginning.
    XUScriptUnsigned count = numargs >= 2 ? args[1].uintValue : d->length;
    // Both sides are unsigned, so a negative number from a script arrives as a huge count and is
    // refused too. Without the test htSendData would be told to read past the end of the block.
    if (count > d->length)
        return XU_ARGERROR; /* beyond the Data's bytes */
    asConnection(object)->timedOut = FALSE;
    XUStatus st = agent->htSendData(conn, d->data, static_cast<size_t>(count));
    return st == XU_OK ? st : failed(context, object, st);
}

XUStatus readResponse(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    asConnection(object)->timedOut = FALSE;
    NetAgentExt *agent = agentOf(context);
    HTHeaderList *received = nullptr;
    HTResponseStatus status{};
    XUStatus st = agent->htReadResponse(asConnection(object)->connection, &received, &status);
    if (st != XU_OK)
        return failed(context, object, st);
    XUScriptLanguagePackage *lang = languageOf(context);
    // Runs the constructor without arguments, so the new object already owns an empty list made by
    // headersCreate.
    XUScriptObject *headers = lang->newObject(context, langClass(context, XUSC_CLASS_HTTPHEADERS),
                                              nullptr, 0, u"()v", FALSE, &st);
    if (headers == nullptr) {
        // No object has taken over the received list yet, so it has to be destroyed here.
        received->generic.destroy(received);
        return st != XU_OK ? st : XU_NOMEM;
    }
    HTHeaderList *&own = asHeaders(headers)->headers;
    // The empty list from the constructor is destroyed before its pointer is overwritten;
    // otherwise nothing could free it any more. From the assignment on, the HTTPHeaders owns the
    // received list.
    if (own != nullptr)
        own->generic.destroy(own);
    own = received;
    cVal code{};
    code.intValue = static_cast<int32_t>(status.httpStatus);
    // The script gets both parts in one Dictionary: the HTTPHeaders under headers and the number,
    // such as 200, under status.
    return pairResult(context, u"headers", headers, u"status", C_INTEGER, code, result);
}

/* A Data that takes over a block of the context's pool. */
XUStatus adoptData(XUScriptContext *context, void *bytes, size_t length, cVal *result)
{
    XUStatus st = XU_OK;
    // The block is handed over, not copied, so bytes must come from context->pool and the caller
    // must not use or free it after this call, whatever the outcome.
    XUScriptObject *data = languageOf(context)->dataWithBytes(context, bytes, length, FALSE, &st);
    if (data == nullptr) {
        // With no Data to own it, the block is freed here; the callers count on this and do no
        // cleanup of their own.
        xumRelease(context->pool, bytes);
        return st != XU_OK ? st : XU_NOMEM;
    }
    // Set only once the Data exists: from this point it is the Data that answers for the block.
    reinterpret_cast<XUScriptData *>(data)->release = TRUE;
    return objectResult(context, data, result);
}

XUStatus readAll(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    // Null is put in place first, so it is what the script reads when the body has ended.
    result->objectValue = nullptr;
    asConnection(object)->timedOut = FALSE;
    void *bytes = nullptr;
    size_t length = 0;
    // netagent allocates the block itself, in the context's pool, which is the pool adoptData
    // releases to.
    XUStatus st = agentOf(context)->htReadBody(asConnection(object)->connection, context->pool,
                                               &bytes, &length);
    // Tested before the general failure check, since the end of the body is a normal outcome: the
    // script gets null and no exception, and a reading loop can stop on that.
    if (st == XU_ENDOFDATA)
        return XU_OK;
    if (st != XU_OK)
        return failed(context, object, st);
    return adoptData(context, bytes, length, result);
}

XUStatus readSome(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    result->objectValue = nullptr;
    size_t size = numargs >= 1 ? static_cast<size_t>(args[0].uintValue) : 0;
    // readData(0) still allocates one byte, so the pool is not asked for an empty block and a null
    // return can be taken as lack of memory. The read itself is given the true size, 0.
    void *buffer = xumAlloc(context->pool, size > 0 ? size : 1, 0);
    if (buffer == nullptr)
        return XU_NOMEM;
    asConnection(object)->timedOut = FALSE;
    size_t count = 0;
    XUStatus st = agentOf(context)->htReadData(asConnection(object)->connection, buffer, size,
                                               &count);
    if (st != XU_OK) {
        // The buffer has not been adopted by a Data yet, so it is freed before the exception is
        // raised.
        xumRelease(context->pool, buffer);
        return failed(context, object, st);
    }
    // The Data's length is the number of bytes that arrived, which may be less than was asked for:
    // a request for 4096 that yields 100 gives a Data of length 100.
    return adoptData(context, buffer, count, result);
}

XUStatus setTimeout(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    if (numargs < 1)
        return XU_ARGERROR;
    // Goes through setTimeouts, so a change made while a transport exists reaches that transport
    // as well.
    setTimeouts(asConnection(object)->connection, static_cast<uint32_t>(args[0].intValue));
    return XU_OK;
}

XUStatus timedOut(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // Reading the flag does not clear it; it stays set until the next operation starts.
    result->boolValue = asConnection(object)->timedOut;
    return XU_OK;
}

/* setProxy(host, port, flag) and setProxy(host, port, user, password, flag). */
XUStatus setProxy(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *)
{
    XUScriptObject *host = objectArg(args, numargs, 0);
    // User and password exist only in the form with five arguments; in the short form cell 2 is
    // the flag and must not be read as an object.
    XUScriptObject *user = numargs >= 5 ? objectArg(args, numargs, 2) : nullptr;
    XUScriptObject *password = numargs >= 5 ? objectArg(args, numargs, 3) : nullptr;
    // In the long form the user is required, but the password may be null and is passed on as
    // null.
    if (host == nullptr || numargs < 3 || (numargs >= 5 && user == nullptr))
        return XU_ARGERROR;
    // One pass checks all three before their text is taken; a null here was already allowed by the
    // test above.
    for (XUScriptObject *s : {host, user, password})
        if (s != nullptr && !isA(context, s, XUSC_CLASS_STRING))
            return XU_ARGERROR;
    auto textOrNull = [](XUScriptObject *s) -> const XUChar * {
        return s != nullptr ? textOf(s)->stg : nullptr;
    };
    // The flag is the last cell of both forms, index 2 or 4, hence numargs - 1. It counts as set
    // only when the cell is exactly 1.
    return agentOf(context)->htSetProxy(asConnection(object)->connection, textOf(host)->stg,
                                        static_cast<uint32_t>(args[1].uintValue), textOrNull(user),
                                        textOrNull(password), args[numargs - 1].boolValue == 1);
}

XUStatus clearProxy(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    // A call without the argument acts like one with false.
    agentOf(context)->htClearProxy(asConnection(object)->connection,
                                   numargs >= 1 && args[0].boolValue == 1);
    return XU_OK;
}

/* ------------------------------------------------------------ records */

#define XS u"lxuscript.lang.String;"
// The pieces join into one signature: u"(" XS u"u" XD u")v" reads
// (lxuscript.lang.String;ulxuscript.lang.Dictionary;)v. Each class name has to keep its leading l
// and its closing semicolon.
#define XD u"lxuscript.lang.Dictionary;"
#define XH u"lxuscript.lang.HTTPHeaders;"

XUScriptFunction headersMethods[] = {
    {XUScriptDestructorName, u"()v", headersDestroy},
    {u"setValue", u"(" XS XS u")v", headersSetValue},
    {u"getValue", u"(" XS u")" XS, headersGetValue},
    {u"names", u"()lxuscript.lang.ObjectArray;", headersNames},
};

// Both constructors share one body, which tells them apart by whether its first object argument is
// null.
XUScriptFunction headersStatics[] = {
    {XUScriptConstructorName, u"()v", headersCreate},
    {XUScriptConstructorName, u"(" XH u")v", headersCreate},
};

// No count goes into the class record for this table, unlike the method tables, so the row of
// nulls has to stay last.
XUScriptClassNativeMember headersMembers[] = {
    {u"XUScriptDictionary *", u"headers", C_OBJECT, u"xuscript.lang.Dictionary"},
    {nullptr, nullptr, 0, nullptr},
};

// Rows with the same name differ in signature and mostly share a body that looks at numargs.
// readData is the exception: its two rows have separate bodies, readAll and readSome.
XUScriptFunction connectionMethods[] = {
    {XUScriptDestructorName, u"()v", connectionDestroy},
    {u"open", u"()v", connectionOpen},
    {u"open", u"(i)v", connectionOpen},
    {u"isOpen", u"()b", connectionIsOpen},
    {u"sendRequest", u"(" XS XS XS XH u")v", sendRequest},
    {u"sendRequest", u"(" XS XS XS u")v", sendRequest},
    {u"sendRequest", u"(" XS XS u")v", sendRequest},
    {u"sendRequest", u"(" XS u")v", sendRequest},
    {u"sendRequestWithContinue", u"(" XS XS XS XH u")v", sendRequestWithContinue},
    {u"sendRequestWithContinue", u"(" XS XS XS u")v", sendRequestWithContinue},
    {u"sendRequestWithContinue", u"(" XS XS u")v", sendRequestWithContinue},
    {u"sendRequestWithContinue", u"(" XS u")v", sendRequestWithContinue},
    {u"sendData", u"(lxuscript.lang.Data;)v", sendData},
    {u"sendData", u"(lxuscript.lang.Data;u)v", sendData},
    {u"readResponse", u"()" XD, readResponse},
    {u"readData", u"()lxuscript.lang.Data;", readAll},
    {u"readData", u"(u)lxuscript.lang.Data;", readSome},
    {u"setTimeout", u"(i)v", setTimeout},
    {u"timedOut", u"()b", timedOut},
    {u"setProxy", u"(" XS u"ub)v", setProxy},
    {u"setProxy", u"(" XS u"u" XS XS u"b)v", setProxy},
    {u"clearProxy", u"(b)v", clearProxy},
};

// The three flags stand for url, settings after the port, and time-out, and must agree with the
// signature beside them. A wrong flag would make connectWith read a port as an object or look for
// the time-out in the wrong cell.
XUScriptFunction connectionStatics[] = {
    {XUScriptConstructorName, u"(" XS u"u)v", connectionCreate<false, false, false>},
    {XUScriptConstructorName, u"(" XS u"u" XD u")v", connectionCreate<false, true, false>},
    {XUScriptConstructorName, u"(" XS XD u")v", connectionCreate<true, false, false>},
    {XUScriptConstructorName, u"(" XS u"ui)v", connectionCreate<false, false, true>},
    {XUScriptConstructorName, u"(" XS u"u" XD u"i)v", connectionCreate<false, true, true>},
    {XUScriptConstructorName, u"(" XS XD u"i)v", connectionCreate<true, false, true>},
};

XUScriptClassNativeMember connectionMembers[] = {
    {u"HTConnection *", u"connection", C_NATIVE, nullptr},
    {u"XUBoolean", u"timedOut", C_BOOLEAN, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef XS
#undef XD
#undef XH

} // namespace

// The instance size is taken from the struct that asHeaders casts to, so a field added there is
// given room without a change here.
XUScriptClass httpHeadersClass = {
    u"HTTPHeaders",
    nullptr,
    nullptr,
    0,
    headersMethods,
    XUSC_ROW_COUNT(headersMethods),
    headersStatics,
    XUSC_ROW_COUNT(headersStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptHTTPHeaders)),
    u"HTTPHeaders",
    headersMembers,
};

// The two names in this record differ, HTConnection at the start and HTTPConnection near the end,
// while httpHeadersClass has the same text in both places.
XUScriptClass htConnectionClass = {
    u"HTConnection",
    nullptr,
    nullptr,
    0,
    connectionMethods,
    XUSC_ROW_COUNT(connectionMethods),
    connectionStatics,
    XUSC_ROW_COUNT(connectionStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptHTTPConnection)),
    u"HTTPConnection",
    connectionMembers,
};
