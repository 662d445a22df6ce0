/*
 * xuperf.cc - the "xuperf" extension: a monotonic clock in microseconds,
 * with the wall-clock time beside it for log texts.
 */
#include <cstring>
#include <ctime>

#include "xuext.h"
#include "xuperf.h"
#include "xuversion.h"

// Fills a caller's record from two system clocks: a monotonic reading for measuring intervals and
// a wall-clock reading for showing times. The exported xuperf function makes the instance through
// the shared extension helper, then sets its one operation; release passes the same descriptor
// back to the matching helper.
XU_VERSION_COMPONENTS("xucore", "xuperf");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus perfTimeQueryImpl(XUPerfExt *ext, XUPerfTime *record)
{
    if (ext == nullptr || record == nullptr)
        return XU_ARGERROR;
    // The record is cleared before the clocks are read, so a failed clock call leaves zeros and
    // not an earlier reading.
    std::memset(record, 0, sizeof *record);
    timespec mono{}, wall{};
    if (::clock_gettime(CLOCK_MONOTONIC, &mono) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0)
        return XU_FAILED;
    // Seconds are widened to 64 bits before the multiplication. Both units come from one reading
    // and micros is cut, not rounded: 1999 ns gives 1.
    record->nanos = uint64_t(mono.tv_sec) * 1000000000u + uint64_t(mono.tv_nsec);
    record->micros = record->nanos / 1000u;
    record->wallSeconds = double(wall.tv_sec) + double(wall.tv_nsec) / 1e9 + XU_EPOCH_1960_OFFSET;
    return XU_OK;
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuperf pool", sizeof(XUPerfExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuperf(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUPerfExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->perfTimeQuery = perfTimeQueryImpl;
    return ext;
}
