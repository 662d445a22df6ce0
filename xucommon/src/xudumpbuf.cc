/*
 * xudumpbuf.cc - hex dumps of a buffer, one catalogue message per line of 16
 * bytes, into a logger or a journal.
 *
 * The message id says the header form and the byte count of the line, so
 * the catalogue text of each id holds exactly the placeholders its line
 * needs and no text is assembled here. Every line passes the same argument
 * shape: the header arguments, the line address, then 32 64-bit values (the
 * n bytes, the n characters, zeros after them); a message reads only the
 * arguments its text names.
 */
#include "xudump.h"

namespace {

constexpr const char *kSourceFile = "xucommon/src/xudumpbuf";
constexpr size_t kLine = XUDUMPBUF_BYTES_PER_LINE;

enum class Form { Plain, Labeled, Offset, Label };

struct Header {
    Form form;
    const XUChar *label;
    uint64_t offset;
};

XUStatus baseOf(Form f)
{
    switch (f) {
    case Form::Plain:
        return XUDUMPBUF_LINE_PLAIN;
    case Form::Labeled:
        return XUDUMPBUF_LINE_LABELED;
    case Form::Offset:
        return XUDUMPBUF_LINE_OFFSET;
    case Form::Label:
        break;
    }
    return XUDUMPBUF_LINE_LABEL;
}

/* One line's values: bytes, then the characters that stand for them. */
struct LineValues {
    uint64_t v[2 * kLine] = {};
    LineValues(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            v[i] = p[i];
            v[n + i] = (p[i] >= 32 && p[i] <= 126) ? p[i] : uint64_t('.');
        }
    }
};

#define XUDUMP_VALUES(v)                                                                          \
    v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], \
        v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26],       \
        v[27], v[28], v[29], v[30], v[31]

/* Calls sink(id, header arguments..., address, values...) in the shape of
 * the line's header form. */
template <typename Sink>
auto renderLine(Sink &&sink, const Header &h, const uint8_t *line, size_t n)
{
    XUStatus id = static_cast<XUStatus>(baseOf(h.form) + static_cast<XUStatus>(n - 1));
    LineValues lv(line, n);
    const void *address = line;
    switch (h.form) {
    case Form::Labeled:
        return sink(id, h.label, h.offset, address, XUDUMP_VALUES(lv.v));
    case Form::Offset:
        return sink(id, h.offset, address, XUDUMP_VALUES(lv.v));
    case Form::Label:
        return sink(id, h.label, address, XUDUMP_VALUES(lv.v));
    case Form::Plain:
        break;
    }
    return sink(id, address, XUDUMP_VALUES(lv.v));
}

#undef XUDUMP_VALUES

/* Logger sink: test (unless level 9 is forced), render by id, emit. */
void logLines(Loggerp logger, int level, bool test, const Header &h, const uint8_t *bytes,
              size_t length)
{
    if (logger == nullptr || (length > 0 && bytes == nullptr))
        return;
    auto emit = [&](const uint8_t *line, size_t n) {
        if (test && !xuLogEnabled(logger, level))
            return;
        const XUChar *text = renderLine(
            [&](XUStatus id, auto... args) { return xuLogMessageText(logger, id, args...); }, h,
            line, n);
        if (text != nullptr)
            logger->logEmit(logger, level, 0, 0, nullptr, XU_LOG_STR(__LINE__), kSourceFile,
                            NLSCEI_UTF16, text, 0);
    };
    size_t full = length / kLine;
    for (size_t i = 0; i < full; ++i)
        emit(bytes + i * kLine, kLine);
    if (length % kLine != 0)
        emit(bytes + full * kLine, length % kLine);
}

XUStatus postLine(XUJnlh jnl, const Header &h, const uint8_t *line, size_t n)
{
    return renderLine(
        [&](XUStatus id, auto... args) { return xuJnlMessage(jnl, XU_SEV_OUTPUT, id, args...); },
        h, line, n);
}

/* In order: stop at the first refused post. */
XUStatus jnlLines(XUJnlh jnl, const Header &h, const uint8_t *bytes, size_t length)
{
    if (jnl == nullptr || (length > 0 && bytes == nullptr))
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    size_t full = length / kLine;
    for (size_t i = 0; i < full; ++i) {
        st = postLine(jnl, h, bytes + i * kLine, kLine);
        if (st != XU_OK)
            return st;
    }
    if (length % kLine != 0)
        st = postLine(jnl, h, bytes + full * kLine, length % kLine);
    return st;
}

/* Last line first: the partial line (whatever its post answers), then the
 * full lines backwards, stopping at the first refused one. */
XUStatus jnlLinesBack(XUJnlh jnl, const Header &h, const uint8_t *bytes, size_t length)
{
    if (jnl == nullptr || (length > 0 && bytes == nullptr))
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    size_t full = length / kLine;
    if (length % kLine != 0)
        st = postLine(jnl, h, bytes + full * kLine, length % kLine);
    for (size_t i = full; i > 0; --i) {
        st = postLine(jnl, h, bytes + (i - 1) * kLine, kLine);
        if (st != XU_OK)
            return st;
    }
    return st;
}

inline const uint8_t *asBytes(const void *p) { return static_cast<const uint8_t *>(p); }

} // namespace

extern "C" {

XUStatus xuDumpBufLog(Loggerp logger, int level, const XUChar *label, uint64_t offset,
                      const void *bytes, size_t length)
{
    if (label != nullptr && offset != 0)
        return xuDumpBufLabeledLevel(logger, level, label, offset, bytes, length);
    if (label != nullptr)
        return xuDumpBufLabelLevel(logger, level, label, bytes, length);
    if (offset != 0)
        return xuDumpBufOffsetLevel(logger, level, offset, bytes, length);
    return xuDumpBufPlainLevel(logger, level, bytes, length);
}

/* Label and offset. */
XUStatus xuDumpBufLabeledJnlBack(XUJnlh jnl, const XUChar *label, uint64_t offset,
                                 const void *bytes, size_t length)
{
    return jnlLinesBack(jnl, {Form::Labeled, label, offset}, asBytes(bytes), length);
}
XUStatus xuDumpBufLabeledLog9(Loggerp logger, const XUChar *label, uint64_t offset,
                              const void *bytes, size_t length)
{
    logLines(logger, XU_LOG_ALWAYS, false, {Form::Labeled, label, offset}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufLabeledLevel(Loggerp logger, int level, const XUChar *label, uint64_t offset,
                               const void *bytes, size_t length)
{
    logLines(logger, level, true, {Form::Labeled, label, offset}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufLabeledJnl(XUJnlh jnl, const XUChar *label, uint64_t offset, const void *bytes,
                             size_t length)
{
    return jnlLines(jnl, {Form::Labeled, label, offset}, asBytes(bytes), length);
}

/* Label. */
XUStatus xuDumpBufLabelJnlBack(XUJnlh jnl, const XUChar *label, const void *bytes, size_t length)
{
    return jnlLinesBack(jnl, {Form::Label, label, 0}, asBytes(bytes), length);
}
XUStatus xuDumpBufLabelLog9(Loggerp logger, const XUChar *label, const void *bytes, size_t length)
{
    logLines(logger, XU_LOG_ALWAYS, false, {Form::Label, label, 0}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufLabelLevel(Loggerp logger, int level, const XUChar *label, const void *bytes,
                             size_t length)
{
    logLines(logger, level, true, {Form::Label, label, 0}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufLabelJnl(XUJnlh jnl, const XUChar *label, const void *bytes, size_t length)
{
    return jnlLines(jnl, {Form::Label, label, 0}, asBytes(bytes), length);
}

/* Offset. */
XUStatus xuDumpBufOffsetJnlBack(XUJnlh jnl, uint64_t offset, const void *bytes, size_t length)
{
    return jnlLinesBack(jnl, {Form::Offset, nullptr, offset}, asBytes(bytes), length);
}
XUStatus xuDumpBufOffsetLog9(Loggerp logger, uint64_t offset, const void *bytes, size_t length)
{
    logLines(logger, XU_LOG_ALWAYS, false, {Form::Offset, nullptr, offset}, asBytes(bytes),
             length);
    return XU_OK;
}
XUStatus xuDumpBufOffsetLevel(Loggerp logger, int level, uint64_t offset, const void *bytes,
                              size_t length)
{
    logLines(logger, level, true, {Form::Offset, nullptr, offset}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufOffsetJnl(XUJnlh jnl, uint64_t offset, const void *bytes, size_t length)
{
    return jnlLines(jnl, {Form::Offset, nullptr, offset}, asBytes(bytes), length);
}

/* No header. */
XUStatus xuDumpBufPlainJnlBack(XUJnlh jnl, const void *bytes, size_t length)
{
    return jnlLinesBack(jnl, {Form::Plain, nullptr, 0}, asBytes(bytes), length);
}
XUStatus xuDumpBufPlainLog9(Loggerp logger, const void *bytes, size_t length)
{
    logLines(logger, XU_LOG_ALWAYS, false, {Form::Plain, nullptr, 0}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufPlainLevel(Loggerp logger, int level, const void *bytes, size_t length)
{
    logLines(logger, level, true, {Form::Plain, nullptr, 0}, asBytes(bytes), length);
    return XU_OK;
}
XUStatus xuDumpBufPlainJnl(XUJnlh jnl, const void *bytes, size_t length)
{
    return jnlLines(jnl, {Form::Plain, nullptr, 0}, asBytes(bytes), length);
}

} // extern "C"
