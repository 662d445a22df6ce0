/*
 * xucudajit.h - the CUDA compile extension "xucudajit": an in-memory
 * compiler for generated source built with nvcc into a shared library that
 * is loaded and searched by symbol name.
 *
 * A caller takes a compiler from the instance's fourth slot, fills it with
 * define lines, code text and structure declarations, sets options and
 * compiles; the compile returns a code stream whose symbols it looks up.
 * Everything is reached through the slots of these records; their order is
 * the interface.
 *
 * A compile makes a new folder of its own (mode 0700) under TMPDIR, else
 * /tmp, creates the work file "<name>_XXXXXX.cu" in it as a new file, runs
 * the program the option "CUDA.NVCC" names (an executable file, or a name
 * found in PATH) with its arguments as separate words and no shell, and
 * loads the "<name>_XXXXXX.so" it built from that folder only. The compile's
 * name is 1 to 64 of the characters A-Z a-z 0-9 _ . - (NULL: "xuimc");
 * another name is refused with XU_ARGERROR before anything is done. The
 * output of nvcc (standard output and error together) is read to its end
 * and reported line by line; the result is its exit code.
 */
#ifndef XUCUDAJIT_H
#define XUCUDAJIT_H

#include <stdarg.h>

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUIMC_TRANSCODE_FAILED ((XUStatus)0x953fc80c)
#define XUIMC_ERROR_TEXT ((XUStatus)0x953fc80d)
#define XUIMC_MEMBER_OVERLAP ((XUStatus)0x953fc80e)
#define XUIMC_LOAD_FAILED ((XUStatus)0x953fc812)
#define XUIMC_NO_MODULE ((XUStatus)0x953fc813)
#define XUIMC_COMPILE_FAILED ((XUStatus)0x953fc815)
#define XUIMC_SYMBOL_NOT_FOUND ((XUStatus)0x953fc816)
#define XUIMC_UNSUPPORTED ((XUStatus)0x953fc819)

/* Positions of the sixteen option values. */
enum {
    XUIMC_OPT_DISASM = 0, XUIMC_OPT_LLVMIR, XUIMC_OPT_LLVMDEBUG, XUIMC_OPT_A, XUIMC_OPT_DUMP,
    XUIMC_OPT_OBJECTFILE, XUIMC_OPT_DEBUG, XUIMC_OPT_OPTIMIZE, XUIMC_OPT_VERBOSE,
    XUIMC_OPT_SAVETEMPS, XUIMC_OPT_SLEEP, XUIMC_OPT_ARCH, XUIMC_OPT_DLL, XUIMC_OPT_HDEP,
    XUIMC_OPT_I, XUIMC_OPT_8, XUIMC_OPTION_COUNT
};

/* The architecture an 'F' value of 0 stands for: the oldest one nvcc 13
 * still builds for. */
#define XUIMC_DEFAULT_ARCH 75

/* The caller's message sink: thirteen pointer-sized fields, copied whole
 * into a code stream. */
typedef struct xuimcMessageSink {
    XUJnlh journal;     /* 0: receives messages, or NULL */
    void *reserved1;
    void *textReceiver; /* 16: its seventh slot is receiveText, or NULL */
    void *reserved[10];
} xuimcMessageSink;
XU_STATIC_ASSERT(sizeof(xuimcMessageSink) == 13 * 8, "a sink is thirteen fields");

/* The seventh slot of a text receiver. */
typedef void (*xuimcReceiveText)(void *receiver, const char *text, size_t length);

typedef struct xuimcMemberDesc {
    const char *name;        /* NULL ends the list */
    uint32_t size;
    uint32_t offset;
    const char *declaration; /* a format taking the name and the size */
} xuimcMemberDesc;

typedef struct xuimcStructDesc {
    const char *name;
    uintptr_t size;
    const xuimcMemberDesc *members;
} xuimcStructDesc;

typedef struct xuimcCompiler xuimcCompiler;
typedef struct xuimcCodeStream xuimcCodeStream;
typedef struct CudajitInstance CudajitInstance;

struct CudajitInstance {
    XUExtHeader exth;
    void *slots[3]; /* empty */
    xuimcCompiler *(*xuimcCreateCompiler)(CudajitInstance *inst, xuimcMessageSink *sink,
                                          int32_t kind);
    void *empty[11];
    XUPoolh pool;
    void *fromXUChar; /* XUTranscoder: XUChar to encoding 62 */
    void *toXUChar;   /* XUTranscoder: encoding 62 to XUChar */
    XUExtensionh xuioe;
    const int32_t *defaultOptions; /* never set here; -1 leaves a position alone */
    XUExtensionh xuels;
};
XU_STATIC_ASSERT(offsetof(CudajitInstance, xuimcCreateCompiler) == 96, "fourth slot");
XU_STATIC_ASSERT(offsetof(CudajitInstance, pool) == 192, "pool after fifteen slots");

struct xuimcCompiler {
    XUStatus (*xuimcAddDefine)(xuimcCompiler *c, const char *definition);
    XUStatus (*unsupported2)(xuimcCompiler *c, ...);
    XUStatus (*noop3)(xuimcCompiler *c, ...);
    XUStatus (*xuimcAppendCode)(xuimcCompiler *c, XUBoolean newline, const char *text,
                                int32_t length);
    xuimcCodeStream *(*xuimcCompile)(xuimcCompiler *c, xuimcMessageSink *sink, const char *name);
    XUStatus (*xuimcDestroy)(xuimcCompiler *c);
    XUStatus (*xuimcParseOptions)(xuimcCompiler *c, const char *text);
    XUStatus (*xuimcSetOption)(xuimcCompiler *c, int32_t letter, int32_t value);
    void *empty9;
    void *empty10;
    const char *(*xuimcGetCode)(xuimcCompiler *c);
    XUStatus (*xuimcResetCode)(xuimcCompiler *c);
    void *empty13;
    XUStatus (*xuimcEmitF)(xuimcCompiler *c, XUBoolean newline, const char *format, ...);
    XUStatus (*xuimcEmitV)(xuimcCompiler *c, XUBoolean newline, const char *format, va_list args);
    XUStatus (*unsupported16)(xuimcCompiler *c, ...);
    XUStatus (*xuimcEmitStructs)(xuimcCompiler *c, const xuimcStructDesc *structs, int32_t count);
    XUStatus (*noop18)(xuimcCompiler *c, ...);
    int32_t (*xuimcSprintf)(xuimcCompiler *c, char *buffer, const char *format, ...);
    int32_t (*xuimcVsprintf)(xuimcCompiler *c, char *buffer, const char *format, va_list args);
    void *empty[12];
    CudajitInstance *instance;
    XUPoolh pool;
    void *prelude; /* text buffers, owned by the compiler */
    void *code;
    void *defines;
    void *unused;
    int32_t options[XUIMC_OPTION_COUNT];
    xuimcMessageSink *defaultSink; /* never set here */
};
XU_STATIC_ASSERT(offsetof(xuimcCompiler, instance) == 32 * 8, "instance after 32 slots");
XU_STATIC_ASSERT(offsetof(xuimcCompiler, options) == 38 * 8, "options after the buffers");

struct xuimcCodeStream {
    void *(*xuimcLookup)(xuimcCodeStream *s, const char *symbol);
    XUStatus (*xuimcCodeStreamDestroy)(xuimcCodeStream *s);
    XUStatus (*noop)(xuimcCodeStream *s, ...);
    XUPoolh pool;
    xuimcCompiler *compiler; /* not used after the compile */
    int32_t options[XUIMC_OPTION_COUNT];
    CudajitInstance *instance;
    xuimcMessageSink *sink; /* a copy, or NULL */
    XUChar *tempDir;        /* NUL-terminated */
    XUChar *cuPath;
    XUChar *dllPath;        /* the built library, "<base>.so" */
    XUModuleh module;
};

/* The factory export. */
XUExtensionh xucudajit(XUHndlp handle, XUJnlh journal);

#ifdef __cplusplus
}
#endif

#endif /* XUCUDAJIT_H */
