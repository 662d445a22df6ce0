/*
 * version.cc - the deliverable's version record and xuvercn1.
 *
 * Build values come from the generated buildinfo.h and are the same in every
 * deliverable of one build; the kernel and component words come from the
 * deliverable's XU_VERSION_COMPONENTS.
 */
#include <cstring>

#include "buildinfo.h"
#include "xuversion.h"

namespace {

#define XU_BUILD_ID "XU" XU_BUILD_STAMP "LX"
#define XU_HOTFIX_FIELD "QEL_VERSION_HOTFIX_NUMBER=                                       "
#define XU_IMAGE_FIELD "VERCON_IMAGE_DESCRIPTION=                                        "

static_assert(sizeof(XU_BUILD_ID) == 18 + 1, "the build identifier has 18 characters");
static_assert(sizeof(XU_HOTFIX_FIELD) == 65 + 1, "the hotfix field has 65 characters");
static_assert(sizeof(XU_IMAGE_FIELD) == 65 + 1, "the image field has 65 characters");
static_assert(sizeof(XU_BUILD_DATE) == 28 + 1, "the build date has 28 characters");

const XUVersionRecord xuVersionRecord = {
    "V6.01.01M0 " XU_BUILD_STAMP,      /* 0 */
    "xu main build " XU_BUILD_STAMP,   /* 1 */
    "",                                /* 2 */
    XU_BUILD_EPOCH,                    /* 3 */
    xuVersionKernelWord,               /* 4 */
    "xu61",                            /* 5 */
    xuVersionComponentWord,            /* 6 */
    XU_BUILD_ID,                       /* 7 */
    "",                                /* 8 */
    "version",                         /* 9 */
    "::",                              /* 10 */
    "",                                /* 11 */
    XU_HOTFIX_FIELD,                   /* 12 */
    "",                                /* 13 */
    XU_IMAGE_FIELD,                    /* 14 */
    XU_BUILD_PLATFORM,                 /* 15 */
    XU_BUILD_DATE,                     /* 16 */
    {},                                /* 17-25 */
};

} // namespace

extern "C" __attribute__((visibility("default"))) XUStatus xuvercn1(void *buffer)
{
    /* The caller supplies 208 bytes; there is no length to check. */
    if (buffer != nullptr)
        std::memcpy(buffer, &xuVersionRecord, sizeof xuVersionRecord);
    return XU_OK;
}
