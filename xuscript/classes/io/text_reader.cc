/*
 * text_reader.cc - the TextReader class of xuscript.lang: a File read as
 * text, one line at a time, in a given encoding.
 *
 * Raw bytes come through the File's own read(Data, offset, count) (so a
 * File subclass's override applies) into one Data of kChunk bytes; each
 * chunk is transcoded into the fixed XUChar array of the reader, from which
 * lines are cut at LF (0x000A) or 0x0015. A carriage return stays in the
 * line. Bytes a chunk could not hand on (a transcoded text that did not fit,
 * an odd byte of XUChar input) move to the start of the Data and go first
 * into the next transcoding, so short reads never garble the text.
 */
#include "io_classes.h"
#include "io_engine.h"

#include <cstring>

namespace {

using xusclang::isA;
using xusclang::languageOf;

constexpr size_t kChunk = XUSC_TREAD_CHUNKSIZE;
constexpr XUStatus kReadEof = IOE_EOF;
/* Input that is not valid in the reader's encoding. */
constexpr XUStatus kInvalidInput = static_cast<XUStatus>(0x803fe813);

XUScriptTextReader *asReader(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptTextReader *>(object);
}

void releasePipeline(XUScriptTextReader *reader)
{
    if (reader->pipeline != nullptr)
        reader->pipeline->pipelineRelease(reader->pipeline);
    reader->pipeline = nullptr;
}

void releaseData(XUScriptContext *context, XUScriptTextReader *reader)
{
    if (reader->data != nullptr)
        releaseObject(context, &reader->data->object);
    reader->data = nullptr;
}

/* Ends the text in the pipeline: a character cut off by the end of the
 * file is invalid input, never silently dropped. */
XUStatus finishPipeline(XUScriptTextReader *reader)
{
    if (reader->pipeline == nullptr)
        return XU_OK;
    size_t written = 0;
    XUStatus status = reader->pipeline->pipelineTranscode(
        reader->pipeline, reader->nlsContext, nullptr, 0, reader->text, sizeof reader->text,
        &written);
    if (status == XU_TRUNCINPUT || status == XU_UNDECODABLE)
        return kInvalidInput;
    return status == XU_OUTFULL ? XU_OK : status;
}

/* Fills text with the next decoded characters. XU_OK with numchars set
 * (possibly 0 when the bytes so far end inside a character), kReadEof at
 * the end of the input, or a failing status with numchars 0. */
XUStatus refill(XUScriptContext *context, XUScriptTextReader *reader)
{
    XUScriptData *data = reader->data;
    auto *bytes = static_cast<uint8_t *>(data->data);
    size_t capacity = data->length;
    size_t carried = reader->dataRemainder;
    reader->start = reader->text;
    if (carried >= capacity) {
        reader->numchars = 0;
        return XU_FAILED;
    }

    cVal args[3];
    args[0].objectValue = &data->object;
    args[1].uintValue = carried;
    args[2].uintValue = capacity - carried;
    cVal got;
    got.uintValue = 0;
    XUStatus status = findAndCall(context, u"read", u"(lxuscript.lang.Data;uu)u", nullptr,
                                  &reader->file->object, args, 3, &got);
    size_t n = status == XU_OK || status == kReadEof ? static_cast<size_t>(got.uintValue) : 0;
    if (n > capacity - carried)
        n = capacity - carried; /* never trust a count beyond what was asked */
    if (status != XU_OK && status != kReadEof) {
        reader->numchars = 0;
        return status;
    }
    /* Nothing delivered is the end too: a reader that keeps answering 0
     * bytes must not spin. Carried bytes still go through the pipeline
     * first; an odd byte of XUChar text is dropped. */
    if (n == 0 && (reader->pipeline == nullptr || carried == 0)) {
        reader->numchars = 0;
        XUStatus finished = finishPipeline(reader);
        if (finished != XU_OK) {
            reader->dataRemainder = 0;
            return finished;
        }
        return kReadEof;
    }

    size_t valid = carried + n;
    size_t remainder = 0;
    if (reader->pipeline != nullptr) {
        size_t written = 0;
        status = reader->pipeline->pipelineTranscode(reader->pipeline, reader->nlsContext, bytes,
                                                     valid, reader->text, sizeof reader->text,
                                                     &written);
        if ((reader->nlsContext->flags & XU_TC_UNDECODABLE) != 0) {
            reader->dataRemainder = 0;
            reader->numchars = 0;
            return kInvalidInput;
        }
        if (status == XU_OUTFULL) {
            size_t consumed = static_cast<size_t>(reader->nlsContext->consumed);
            if (consumed == 0 || consumed > valid) {
                reader->numchars = 0;
                return XU_FAILED;
            }
            remainder = valid - consumed;
        } else if (status != XU_OK) {
            reader->dataRemainder = 0;
            reader->numchars = 0;
            return status;
        }
        reader->numchars = static_cast<XUStrSize>(written / sizeof(XUChar));
    } else {
        /* The bytes are XUChar text already; an odd byte waits for its
         * partner in the next chunk. */
        remainder = valid % sizeof(XUChar);
        std::memcpy(reader->text, bytes, valid - remainder);
        reader->numchars = static_cast<XUStrSize>((valid - remainder) / sizeof(XUChar));
    }
    if (remainder > 0)
        std::memmove(bytes, bytes + valid - remainder, remainder);
    reader->dataRemainder = remainder;
    return XU_OK;
}

/* Adds units to the line being built: a new String, autoreleased, or the
 * held one extended. */
XUStatus appendToLine(XUScriptContext *context, XUScriptObject **line, const XUChar *units,
                      size_t count)
{
    if (*line == nullptr) {
        XUScriptLanguagePackage *lang = languageOf(context);
        XUStatus status = XU_OK;
        XUScriptObject *string =
            lang->stringFromText(context, units, static_cast<XUStrSize>(count), &status);
        if (string == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        autorelObject(context, string);
        *line = string;
        return XU_OK;
    }
    if (count == 0)
        return XU_OK;
    XUString *text = xusclang::textOf(*line);
    return text->extHandle->stringConcatText(text, units, static_cast<XUStrSize>(count),
                                             NLSCEI_UTF16);
}

/* ------------------------------------------------------------- rows */

/* "{create}" (file, encoding): the reader is made unopened. */
XUStatus readerCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *)
{
    if (args == nullptr || numargs < 2 || !isA(context, args[0].objectValue, XUSC_CLASS_FILE))
        return XU_ARGERROR;
    XUScriptTextReader *reader = asReader(object);
    XUPoolh pool = object->pool;
    auto *nlsContext = static_cast<XUNLS_TransContext *>(
        pool->memAlloc(pool, sizeof(XUNLS_TransContext), XU_MEM_ZERO));
    if (nlsContext == nullptr)
        return XU_NOMEM;
    NLScei encoding = static_cast<NLScei>(args[1].uintValue);
    XUNLSPipelineh pipeline = nullptr;
    XUNls *nls = xusclang::nlsOf(context);
    bool transcode = encoding != NLSCEI_UTF16;
    if (nls != nullptr && nls->nlsTranscodeNeeded != nullptr)
        transcode = nls->nlsTranscodeNeeded(nls, encoding, NLSCEI_UTF16, 0) != FALSE;
    if (transcode) {
        if (nls != nullptr && nls->nlsPipelineCreate != nullptr)
            pipeline = nls->nlsPipelineCreate(nls, encoding, 0, 0, nullptr);
        if (pipeline == nullptr) {
            pool->memFree(pool, nlsContext);
            return XU_FAILED;
        }
    }
    retainObject(args[0].objectValue);
    reader->file = reinterpret_cast<XUScriptFile *>(args[0].objectValue);
    reader->encoding = args[1].uintValue;
    reader->chunkSize = static_cast<int32_t>(kChunk);
    reader->thread = nullptr;
    reader->pipeline = pipeline;
    reader->nlsContext = nlsContext;
    reader->data = nullptr;
    reader->dataRemainder = 0;
    reader->numchars = 0;
    reader->start = reader->text;
    return XU_OK;
}

XUStatus readerDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptTextReader *reader = asReader(object);
    releaseData(context, reader);
    releasePipeline(reader);
    if (reader->file != nullptr)
        releaseObject(context, &reader->file->object);
    reader->file = nullptr;
    if (reader->nlsContext != nullptr)
        object->pool->memFree(object->pool, reader->nlsContext);
    reader->nlsContext = nullptr;
    return XU_OK;
}

/* open(): the File opened for reading; FALSE when it cannot be. */
XUStatus readerOpen(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptTextReader *reader = asReader(object);
    xusclang::setBoolean(result, false);
    if (reader->file == nullptr)
        return XU_ARGERROR;
    /* A second open starts over with a fresh buffer. */
    releaseData(context, reader);
    XUStatus status = XU_OK;
    XUScriptObject *data = dataWithBytes(context, nullptr, kChunk, TRUE, &status);
    if (data == nullptr)
        return XU_OK;
    cVal arg;
    arg.uintValue = 0; /* OPEN_READ */
    cVal scratch;
    scratch.uintValue = 0;
    status = findAndCall(context, u"open", u"(u)v", nullptr, &reader->file->object, &arg, 1,
                         &scratch);
    if (status != XU_OK) {
        releaseObject(context, data);
        return XU_OK;
    }
    cVal outcome;
    outcome.uintValue = 0;
    status = findAndCall(context, u"result", u"()u", nullptr, &reader->file->object, nullptr, 0,
                         &outcome);
    if (status != XU_OK || outcome.uintValue != 0) {
        releaseObject(context, data);
        return status;
    }
    reader->data = reinterpret_cast<XUScriptData *>(data);
    if (reader->pipeline != nullptr) {
        XUHndlp kernel = contextKernel(context);
        reader->thread = kernel != nullptr && kernel->xuTaskCurrent != nullptr
                             ? kernel->xuTaskCurrent(kernel)
                             : nullptr;
        std::memset(reader->nlsContext, 0, sizeof *reader->nlsContext);
    }
    reader->dataRemainder = 0;
    reader->numchars = 0;
    reader->start = reader->text;
    xusclang::setBoolean(result, true);
    return XU_OK;
}

/* readLine(): the next line without its end, or NULL at the end. */
XUStatus readerReadLine(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                        cVal *result)
{
    XUScriptTextReader *reader = asReader(object);
    if (result != nullptr)
        result->objectValue = nullptr;
    if (reader->data == nullptr || reader->file == nullptr)
        return XU_ARGERROR;
    /* Once invalid input was met, no later line can be trusted: the reader
     * says so until it is opened again. */
    if (reader->pipeline != nullptr && (reader->nlsContext->flags & XU_TC_UNDECODABLE) != 0)
        return kInvalidInput;

    XUScriptObject *line = nullptr;
    if (reader->numchars == 0) {
        XUStatus status = refill(context, reader);
        if (status == kReadEof)
            return XU_OK;
        if (status != XU_OK)
            return status;
    }
    for (;;) {
        XUChar *end = reader->text + reader->numchars;
        XUChar *at = reader->start;
        while (at < end && *at != 0x000A && *at != 0x0015)
            ++at;
        size_t count = static_cast<size_t>(at - reader->start);
        /* An empty line is a String; no characters before the end of the
         * input are no line at all. */
        if (count > 0 || at < end) {
            XUStatus status = appendToLine(context, &line, reader->start, count);
            if (status != XU_OK)
                return status;
        }
        if (at < end) {
            reader->start = at + 1;
            break;
        }
        reader->start = end;
        XUStatus status = refill(context, reader);
        if (status == kReadEof) {
            reader->numchars = 0;
            break;
        }
        if (status != XU_OK)
            return status;
    }
    if (result != nullptr)
        result->objectValue = line;
    return XU_OK;
}

XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", readerDestroy},
    {u"open", u"()b", readerOpen},
    {u"readLine", u"()lxuscript.lang.String;", readerReadLine},
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.File;u)v", readerCreate},
};

XUScriptClassNativeMember gMembers[] = {
    {u"XUScriptFile *", u"file", C_OBJECT, u"xuscript.lang.File"},
    {u"XUScriptUnsigned", u"encoding", C_UINTEGER, nullptr},
    {u"int", u"chunkSize", C_NATIVE, nullptr},
    {u"XUThreadh", u"thread", C_NATIVE, nullptr},
    {u"XUNLSPipelineh", u"pipeline", C_NATIVE, nullptr},
    {u"XUNLS_TransContext", u"nlsContext", C_NATIVE, nullptr},
    {u"XUScriptData *", u"data", C_OBJECT, u"xuscript.lang.Data"},
    {u"XUMemSize", u"dataRemainder", C_NATIVE, nullptr},
    {u"XUChar", u"text[TREAD_CHUNKSIZE]", C_NATIVE, nullptr},
    {u"XUStrSize", u"numchars", C_NATIVE, nullptr},
    {u"XUChar *", u"start", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass textReaderClass = {u"TextReader",
                                 nullptr,
                                 nullptr,
                                 0,
                                 gMethods,
                                 XUSC_ROW_COUNT(gMethods),
                                 gClassMethods,
                                 XUSC_ROW_COUNT(gClassMethods),
                                 nullptr,
                                 0,
                                 static_cast<int32_t>(sizeof(XUScriptTextReader)),
                                 u"XUScriptTextReader",
                                 gMembers};
