/*
 * journal.cc - the message catalogue, journals and the defaultJnl.
 *
 * Catalogue: the texts of messages.txt, compiled in, plus texts added at run
 * time (xuKernelCatalogAdd), which win over compiled ones. A text handed out
 * stays valid until the kernel goes: a replaced text is kept, not freed.
 *
 * Journals: a journal shows a message by writing it, labelled by severity, to
 * its output object (the last one attached), else by passing it to its parent,
 * else - for the default journal and journals made without a parent, which
 * pass to it - on standard error as UTF-8. A hidden journal shows nothing.
 * Journals that collect keep every message they receive (id, severity and
 * rendered text) until jnlClear: capture journals, hidden journals and the
 * default journal of a quiet kernel. A capture journal shows nothing on its
 * own. Texts are passed to output objects without a line end; standard error
 * gets one line per message.
 *
 * Buffers: jnlFormat and xuMessageFormat terminate the text with a NUL when
 * there is room for one (a text of exactly size units fits, unterminated);
 * jnlMessageText never terminates. A text that does not fit leaves the buffer
 * untouched and answers XU_BUFTOOSMALL with the units needed; a NULL buffer
 * asks for the length the same way.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "kernel.h"

namespace xuk {

namespace {

struct CatalogRow {
    XUStatus id;
    const char16_t *text;
};

const CatalogRow kBuiltin[] = {
#include "catalog.inc"
};

const std::unordered_map<XUStatus, const char16_t *> &builtinIndex()
{
    static const auto *index = [] {
        auto *m = new std::unordered_map<XUStatus, const char16_t *>();
        for (const auto &row : kBuiltin)
            (*m)[row.id] = row.text; /* a later row wins */
        return m;
    }();
    return *index;
}

constexpr uint32_t kJnlTag = 0x6c6e6a78;

struct Entry {
    XUCapturedMessage msg;
    std::u16string text;
};

struct Journal {
    XUJnl pub; /* first: the handle is the journal */
    uint32_t tag = kJnlTag;
    Kernel *kernel = nullptr;
    std::string name;
    uint32_t flags = 0;
    bool collects = false;
    bool isDefault = false;
    bool isCapture = false;
    /* Links, guarded by JnlState::lock. */
    Journal *parent = nullptr;
    std::vector<XUOutput *> outputs; /* the last one is written to */
    /* Collected messages, guarded by recLock; a deque keeps handed-out
     * records in place while more arrive. */
    std::mutex recLock;
    std::deque<Entry> records;
};

Journal *J(XUJnlh h)
{
    auto *j = reinterpret_cast<Journal *>(h);
    return j != nullptr && j->tag == kJnlTag ? j : nullptr;
}

} // namespace

struct JnlState {
    std::mutex lock; /* journal links, the live set, catalogue additions */
    std::set<Journal *> live;
    std::map<XUStatus, const std::u16string *> added;
    std::deque<std::u16string> addedTexts; /* never erased before the kernel goes */
    Journal *defaultJnl = nullptr;
};

/* ------------------------------------------------------------ catalogue */

const XUChar *catalogText(Kernel &k, XUStatus id)
{
    if (JnlState *st = k.jnl) {
        std::lock_guard<std::mutex> g(st->lock);
        auto it = st->added.find(id);
        if (it != st->added.end())
            return it->second->c_str();
    }
    const auto &index = builtinIndex();
    auto it = index.find(id);
    return it != index.end() ? it->second : nullptr;
}

std::u16string renderMessage(Kernel &k, XUStatus id, va_list args)
{
    std::u16string out;
    if (const XUChar *text = catalogText(k, id)) {
        formatAppend(out, text, 0, args, nullptr);
    } else {
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "message 0x%08X", static_cast<uint32_t>(id));
        out = toU16(unknown);
    }
    return out;
}

namespace {

/* ------------------------------------------------------------- showing */

const char16_t *label(int severity)
{
    switch (severity) {
    case XU_SEV_NOTE:
        return u"NOTE: ";
    case XU_SEV_WARNING:
        return u"WARNING: ";
    case XU_SEV_ERROR:
        return u"ERROR: ";
    default:
        return u"";
    }
}

void writeStderr(int severity, const std::u16string &text)
{
    static std::mutex stderrLock;
    std::u16string labelled = label(severity);
    std::string line = toUtf8(labelled.data(), labelled.size()) + toUtf8(text.data(), text.size());
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    std::lock_guard<std::mutex> g(stderrLock);
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void collect(Journal *j, int severity, XUStatus id, const std::u16string &text)
{
    std::lock_guard<std::mutex> g(j->recLock);
    Entry &e = j->records.emplace_back();
    e.text = text;
    e.msg.severity = severity;
    e.msg.id = id;
    e.msg.text = e.text.c_str();
    e.msg.units = e.text.size();
}

/* Collect and show one message on j and, as needed, its ancestors. */
XUStatus deliver(Journal *j, int severity, XUStatus id, const std::u16string &text)
{
    JnlState *st = j->kernel->jnl;
    while (j != nullptr) {
        if (j->collects)
            collect(j, severity, id, text);
        if (j->flags & XU_JNL_HIDE)
            return XU_OK;
        XUOutput *out = nullptr;
        Journal *parent = nullptr;
        {
            std::lock_guard<std::mutex> g(st->lock);
            if (!j->outputs.empty())
                out = j->outputs.back();
            parent = j->parent;
        }
        if (out != nullptr) {
            /* Written outside the lock: an output may print to a journal. */
            std::u16string labelled = label(severity) + text;
            return out->outWrite(out, labelled.data(), static_cast<XUStrSize>(labelled.size()),
                                 severity);
        }
        if (parent == nullptr) {
            if (j->isDefault && !j->kernel->config.quiet)
                writeStderr(severity, text);
            return XU_OK;
        }
        j = parent;
    }
    return XU_OK;
}

bool validSeverity(int severity) { return severity >= 0 && severity <= XU_SEV_ERROR; }

/* Hand a rendered text to a caller's buffer (see the file comment). */
XUStatus toBuffer(const std::u16string &text, XUChar *buf, size_t size, size_t *written,
                  bool terminate)
{
    if (written != nullptr)
        *written = text.size();
    if (buf == nullptr || text.size() > size)
        return XU_BUFTOOSMALL;
    std::copy(text.begin(), text.end(), buf);
    if (terminate && text.size() < size)
        buf[text.size()] = 0;
    return XU_OK;
}

/* ----------------------------------------------------------- operations */

XUStatus jnlDestroyOp(void *self);

XUStatus jnlFormatOp(XUJnlh h, const XUChar *fmt, size_t units, XUChar *buf, size_t size,
                     size_t *written, va_list args)
{
    if (J(h) == nullptr || fmt == nullptr)
        return XU_ARGERROR;
    try {
        std::u16string text;
        formatAppend(text, fmt, units, args, nullptr);
        return toBuffer(text, buf, size, written, true);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus jnlPrintOp(XUJnlh h, int severity, const XUChar *fmt, size_t units, va_list args)
{
    Journal *j = J(h);
    if (j == nullptr || fmt == nullptr || !validSeverity(severity))
        return XU_ARGERROR;
    try {
        std::u16string text;
        formatAppend(text, fmt, units, args, nullptr);
        return deliver(j, severity, 0, text);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus jnlMessageTextOp(XUJnlh h, XUStatus id, XUChar *buf, size_t size, size_t *written,
                          va_list args)
{
    Journal *j = J(h);
    if (j == nullptr)
        return XU_ARGERROR;
    try {
        return toBuffer(renderMessage(*j->kernel, id, args), buf, size, written, false);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus jnlMessageOp(XUJnlh h, int severity, XUStatus id, va_list args)
{
    Journal *j = J(h);
    if (j == nullptr || !validSeverity(severity))
        return XU_ARGERROR;
    try {
        return deliver(j, severity, id, renderMessage(*j->kernel, id, args));
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus jnlAttachOutputOp(XUJnlh h, XUOutput *out, uint32_t /* options: only 0x20000 is known */)
{
    Journal *j = J(h);
    if (j == nullptr || out == nullptr || out->outWrite == nullptr)
        return XU_ARGERROR;
    try {
        std::lock_guard<std::mutex> g(j->kernel->jnl->lock);
        auto &v = j->outputs;
        v.erase(std::remove(v.begin(), v.end(), out), v.end());
        v.push_back(out);
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus jnlDetachOutputOp(XUJnlh h, XUOutput *out)
{
    Journal *j = J(h);
    if (j == nullptr || out == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(j->kernel->jnl->lock);
    auto &v = j->outputs;
    auto it = std::find(v.begin(), v.end(), out);
    if (it == v.end())
        return XU_NOTFOUND;
    v.erase(it);
    return XU_OK;
}

XUStatus jnlClearOp(XUJnlh h)
{
    Journal *j = J(h);
    if (j == nullptr)
        return XU_ARGERROR;
    std::lock_guard<std::mutex> g(j->recLock);
    j->records.clear();
    return XU_OK;
}

Journal *makeJournal(Kernel &k, const char *name)
{
    auto *j = new Journal();
    j->pub.generic.oven = XU_GENERIC_TAG;
    j->pub.generic.destroy = jnlDestroyOp;
    j->pub.jnlFormat = jnlFormatOp;
    j->pub.jnlPrint = jnlPrintOp;
    j->pub.jnlMessageText = jnlMessageTextOp;
    j->pub.jnlMessage = jnlMessageOp;
    j->pub.jnlAttachOutput = jnlAttachOutputOp;
    j->pub.jnlDetachOutput = jnlDetachOutputOp;
    j->pub.jnlClear = jnlClearOp;
    j->kernel = &k;
    if (name != nullptr)
        j->name = name;
    j->pub.generic.name = j->name.c_str();
    return j;
}

void registerJournal(Kernel &k, Journal *j)
{
    std::lock_guard<std::mutex> g(k.jnl->lock);
    k.jnl->live.insert(j);
}

XUStatus jnlDestroyOp(void *self)
{
    Journal *j = J(static_cast<XUJnlh>(self));
    if (j == nullptr)
        return XU_ARGERROR;
    if (j->isDefault)
        return XU_OK; /* the kernel's own */
    JnlState *st = j->kernel->jnl;
    {
        std::lock_guard<std::mutex> g(st->lock);
        if (st->live.erase(j) == 0)
            return XU_ARGERROR;
        /* Children keep a parent: the destroyed journal's. */
        for (Journal *other : st->live)
            if (other->parent == j)
                other->parent = j->parent;
    }
    j->tag = 0;
    delete j;
    return XU_OK;
}

/* ---------------------------------------------------------- table slots */

XUJnlh jnlCreateSlot(XUHndlp h, const XUJnlCreateParms *parms, XUJnlh parent, const char *name)
{
    if (h == nullptr)
        return nullptr;
    Kernel &k = *K(h);
    Journal *p = nullptr;
    if (parent != nullptr && (p = J(parent)) == nullptr)
        return nullptr;
    try {
        Journal *j = makeJournal(k, name);
        j->parent = p != nullptr ? p : k.jnl->defaultJnl;
        if (parms != nullptr) {
            j->flags = parms->flags;
            if (parms->output != nullptr)
                j->outputs.push_back(parms->output);
        }
        j->collects = (j->flags & XU_JNL_HIDE) != 0;
        registerJournal(k, j);
        return &j->pub;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

XUStatus messageFormatSlot(XUHndlp, const XUFormatCall *call, const XUChar *fmt, size_t units,
                           XUChar *buf, size_t size, size_t *written, int, va_list args)
{
    if (fmt == nullptr)
        return XU_ARGERROR;
    try {
        std::u16string text;
        formatAppend(text, fmt, units, args, call != nullptr ? call->locale : nullptr);
        return toBuffer(text, buf, size, written, true);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

} // namespace

void jnlInit(Kernel &k)
{
    k.jnl = new JnlState();
    Journal *d = makeJournal(k, "default");
    d->isDefault = true;
    d->collects = k.config.quiet != 0; /* so tests can read what a quiet kernel said */
    k.jnl->defaultJnl = d;
    k.jnl->live.insert(d);
    k.table.defaultJnl = &d->pub;
    k.table.xuJnlCreate = jnlCreateSlot;
    k.table.xuMessageFormat = messageFormatSlot;
}

void jnlFini(Kernel &k)
{
    if (k.jnl == nullptr)
        return;
    for (Journal *j : k.jnl->live) {
        j->tag = 0;
        delete j;
    }
    k.table.defaultJnl = nullptr;
    k.table.xuJnlCreate = nullptr;
    k.table.xuMessageFormat = nullptr;
    delete k.jnl;
    k.jnl = nullptr;
}

} // namespace xuk

using namespace xuk;

extern "C" XUK_EXPORT XUStatus xuKernelCatalogAdd(XUHndlp h, XUStatus id, const XUChar *fmt,
                                                   size_t units)
{
    if (h == nullptr || fmt == nullptr || K(h)->jnl == nullptr)
        return XU_ARGERROR;
    JnlState *st = K(h)->jnl;
    try {
        size_t n = units != 0 ? units : u16len(fmt);
        std::lock_guard<std::mutex> g(st->lock);
        st->addedTexts.emplace_back(fmt, n);
        st->added[id] = &st->addedTexts.back();
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

extern "C" XUK_EXPORT XUJnlh xuKernelCaptureJournal(XUHndlp h)
{
    if (h == nullptr || K(h)->jnl == nullptr)
        return nullptr;
    try {
        Journal *j = makeJournal(*K(h), "capture");
        j->isCapture = true;
        j->collects = true;
        registerJournal(*K(h), j);
        return &j->pub;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" XUK_EXPORT size_t xuKernelCapturedCount(XUJnlh capture)
{
    Journal *j = J(capture);
    if (j == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(j->recLock);
    return j->records.size();
}

extern "C" XUK_EXPORT const XUCapturedMessage *xuKernelCaptured(XUJnlh capture, size_t index)
{
    Journal *j = J(capture);
    if (j == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(j->recLock);
    return index < j->records.size() ? &j->records[index].msg : nullptr;
}
