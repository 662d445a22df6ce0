/*
 * tables.cc - the table facility of a context: made from xuctb at creation
 * and released when the context goes. Result tables themselves live in the
 * facility.
 */
#include <string.h>

#include "output/output.h"
#include "xuctb.h"

// Connects a context to the xuctb extension and its table facility, and takes both down again.
// Making loads the extension first, since the facility is created through it, and keeps both in
// the context. Release leaves at once when no extension is loaded.
XUStatus tevl_table_facility_make(TevlContext *ctx, XUJnlh journal)
{
    ctx->tableBinding = xuExtensionLoad(xuKernel, u"xuctb", 5, journal);
    if (ctx->tableBinding == NULL)
        return TEVL_E_NO_CTB;
    XUCtbOptions options;
    memset(&options, 0, sizeof options);
    options.encoding = NLSCEI_UTF8;
    // The fallback locale, used when the context has no creation parameters or their locale is
    // empty.
    static const XUChar kDefault[5] = {'e', 'n', '_', 'E', 'N'};
    const XUChar *locale = ctx->createParms != NULL && ctx->createParms->locale[0] != 0
                               ? ctx->createParms->locale
                               : kDefault;
    memcpy(options.locale, locale, sizeof options.locale);
    auto *ext = static_cast<XUCtbExt *>(ctx->tableBinding);
    ctx->tableFacility = ext->ctb_facility_create(ext, &options);
    return ctx->tableFacility != NULL ? XU_OK : TEVL_E_NO_FACILITY;
}

void tevl_table_facility_release(TevlContext *ctx)
{
    if (ctx->tableBinding == NULL)
        return;
    auto *ext = static_cast<XUCtbExt *>(ctx->tableBinding);
    XUCtbFacility *facility = static_cast<XUCtbFacility *>(ctx->tableFacility);
    // The facility goes first because its release is a call into the extension destroyed just
    // after.
    ext->ctb_release(&facility);
    ctx->tableFacility = NULL;
    xuObjectDestroy(ctx->tableBinding);
    ctx->tableBinding = NULL;
}
