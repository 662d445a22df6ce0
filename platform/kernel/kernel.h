/*
 * kernel.h - private map of the kernel stand-in.
 *
 * The kernel is one object whose first member is the XUHndl table handed to
 * extensions. Each service lives in its own file, keeps its state behind one
 * pointer of Kernel, and fills its slots of the table in its init function.
 * Services start in the order of the init calls in kernel.cc and stop in the
 * reverse order.
 */
#ifndef XUKERNEL_KERNEL_H
#define XUKERNEL_KERNEL_H

#include <string>
#include <string_view>
#include <vector>

#include "log4qel.h"
#include "xu.h"
#include "xukernel_host.h"

namespace xuk {

struct MemState;
struct SyncState;
struct OptState;
struct JnlState;
struct LogState;
struct NlsState;
struct ExtState;

struct Kernel {
    XUHndl table; /* first: the handle is the kernel */
    XUKernelConfig config;
    std::vector<std::string> extensionDirs;
    std::string settingsFile;

    MemState *mem = nullptr;
    SyncState *sync = nullptr;
    OptState *opt = nullptr;
    JnlState *jnl = nullptr;
    LogState *log = nullptr;
    NlsState *nls = nullptr;
    ExtState *ext = nullptr;
    XUNls *nlsService = nullptr; /* kept while tests switch table.nls off */
};

inline Kernel *K(XUHndlp h) { return reinterpret_cast<Kernel *>(h); }

/* The one kernel of the process (the handle-less slots reach it here). */
Kernel *current();

/* Service start and stop, in kernel.cc order. */
void memInit(Kernel &k);   /* pools, scratch pools, by-address free, globalPool */
void memFini(Kernel &k);
void syncInit(Kernel &k);  /* tasks, root handle, waits, locks, events, threads */
void syncFini(Kernel &k);
void syncStopThreads(Kernel &k); /* stop and join kernel threads still running */
void optInit(Kernel &k);   /* options, environment, settings file, host.* presets */
void optFini(Kernel &k);
void sysInit(Kernel &k);   /* xuSysQuery, host services, UUIDs, trackers */
void sysFini(Kernel &k);
void jnlInit(Kernel &k);   /* catalogue, formatter, journals, defaultJnl */
void jnlFini(Kernel &k);
void logInit(Kernel &k);   /* logging facility */
void logFini(Kernel &k);
void nlsInit(Kernel &k);   /* language service, transcoders table */
void nlsFini(Kernel &k);
void extInit(Kernel &k);   /* extension and module loading */
void extFini(Kernel &k);   /* releases every extension still loaded */

/* Counters and hooks behind xukernel_host.h. */
size_t memLivePools(Kernel &k);
size_t memLiveBlocks(Kernel &k);
XUStatus memPoolSetLimit(XUPoolh pool, size_t bytes);

/* Kernel-owned pools are left out of the live counters. */
XUPoolh memCreatePool(Kernel &k, const char *name, bool kernelOwned);

/* Text helpers shared by the services. */
std::u16string toU16(std::string_view utf8);
std::string toUtf8(const XUChar *text, size_t units);
size_t u16len(const XUChar *text);

/* The kernel's formatter (journals, loggers, xuMessageFormat). Appends the
 * formatted text to out; numbers through locale when given. */
void formatAppend(std::u16string &out, const XUChar *fmt, size_t units, va_list args,
                  XUNlsLocale *locale);
/* The catalogue text of id, or nullptr. */
const XUChar *catalogText(Kernel &k, XUStatus id);
/* Render a message id with its arguments ("message 0x%08X" when unknown). */
std::u16string renderMessage(Kernel &k, XUStatus id, va_list args);

/* The logger used for the kernel's own records ("xu.kernel"). */
Loggerp kernelLogger(Kernel &k);

} // namespace xuk

#endif
