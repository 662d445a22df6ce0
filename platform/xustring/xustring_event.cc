/*
 * xustring_event.cc - instance values wrapping a kernel event, so that an
 * event can be held and released like any other value.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

XUStatus releaseEvent(void *self)
{
    auto *v = static_cast<XUEventInstance *>(self);
    XUStatus st = XU_OK;
    if (v->event != nullptr)
        st = v->event->generic.destroy(v->event);
    v->event = nullptr;
    blockFree(v);
    return st;
}

XUStatus eventInstanceCreate(XUPoolh pool, XUEventh event, XUInstance **out)
{
    if (pool == nullptr || event == nullptr || out == nullptr)
        return XU_ARGERROR;
    auto *v = static_cast<XUEventInstance *>(poolAlloc(pool, sizeof(XUEventInstance)));
    if (v == nullptr)
        return XU_NOMEM;
    xuInstanceInit(&v->hdr, XU_TYPE_EVENT, XU_OBJTYPE_EVENT, releaseEvent);
    v->event = event;
    v->pool = pool;
    *out = &v->hdr;
    return XU_OK;
}

} // namespace

void fillEvent(XUStringExtension *e) { e->eventInstanceCreate = eventInstanceCreate; }

} // namespace xus
