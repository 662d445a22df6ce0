/*
 * instance.cc - the extension instance, the compiler object with its
 * slots, code text and options.
 */
#include <cctype>
#include <cstring>
#include <string>

#include "gvutf.h"
#include "format.h"
#include "imc.h"
#include "xuioe.h"
#include "xum.h"
#include "xunls.h"
#include "xuversion.h"

// Creates the extension instance and the compiler objects it hands out. xucudajit builds the
// instance in a pool of its own, loads the transcoders and extensions it needs and publishes
// createCompiler. That in turn builds a compiler in a second pool, with three heap buffers for
// prelude, code and defines, and fills its function slots, through which clients add code, set
// options, compile and destroy. A compiler is handed out only when the CUDA installation is known
// through process options or found on disk. Both objects live inside their own pools, so each
// teardown destroys the pool last.
XU_VERSION_COMPONENTS("xucore", "xucudajit");

namespace imc {

namespace {

constexpr NLScei kNarrowEncoding = 62;

struct OptionWord {
    const char *keyword;
    int32_t letter;
    int32_t value;
};

// Keywords must be in capitals, since parseOptions raises a word before comparing. Several words
// may share a letter: O0 to O3 all set '+', each with its own value.
const OptionWord kOptionTable[] = {
    {"DISASM", '0', 1}, {"DIS", '0', 1},       {"DUMP", '1', 1},      {"O0", '+', 0},
    {"O1", '+', 1},     {"O2", '+', 2},        {"O3", '+', 3},        {"DEBUG", '*', 1},
    {"LLVMDEBUG", '=', 1}, {"SLEEP", '?', 1},  {"LLVMIR", '@', 1},    {"OBJECTFILE", 'B', 1},
    {"VERBOSE", 'D', 1}, {"DLL", 'G', 1},      {"SAVETEMPS", 'E', 1}, {"HDEP", 'H', 1},
};

/* The letters in the order of their positions. */
const char kLetters[XUIMC_OPTION_COUNT + 1] = "0@=A1B*+DE?FGHI8";

const char16_t kNvccOption[] = u"CUDA.NVCC";
const char16_t kCudartOption[] = u"CUDA.LIBCUDART";
/* The installation: $CUDA_HOME when it is set, as for the build, else
 * /usr/local/cuda; the two files below it. */
const char16_t kDefaultHome[] = u"/usr/local/cuda";
// Both file names begin with a slash, so installationHome strips trailing ones from the directory.
const char16_t kNvccFile[] = u"/bin/nvcc";
const char16_t kCudartFile[] = u"/lib64/libcudart.so";

/* ---------------------------------------------------------- the slots */

XUStatus unsupported(xuimcCompiler *, ...) { return XUIMC_UNSUPPORTED; }
XUStatus noop(xuimcCompiler *, ...) { return XU_OK; }

// A negative length means text is NUL-terminated; NULL text counts as empty. Only the low byte of
// newline is looked at, and a line end is added only where the text lacks one: "a;\n" stays as it
// is, while empty text gives a bare line end. If that last byte cannot be had, the text itself
// stays appended.
XUStatus appendCode(xuimcCompiler *c, XUBoolean newline, const char *text, int32_t length)
{
    if (c == nullptr)
        return XU_ARGERROR;
    size_t n = text == nullptr ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    TextBuf *code = buf(c->code);
    if (n > 0 && !bufAppend(code, text, n))
        return XU_NOMEM;
    if ((newline & 0xff) != 0 && (n == 0 || text[n - 1] != '\n') && !bufAppend(code, '\n'))
        return XU_NOMEM;
    return XU_OK;
}

const char *getCode(xuimcCompiler *c) { return c != nullptr ? bufText(buf(c->code)) : ""; }

// Sets the length to zero but leaves cap and the storage in place for the next text.
XUStatus resetCode(xuimcCompiler *c)
{
    if (c == nullptr)
        return XU_ARGERROR;
    buf(c->code)->len = 0;
    buf(c->code)->data[0] = 0;
    return XU_OK;
}

void storeOption(xuimcCompiler *c, int32_t letter, int32_t value)
{
    int pos = optionPosition(letter);
    if (pos < 0)
        return;
    // '+' and 'F' keep their number, the other letters become 0 or 1: '+' with 3 stores 3, '1'
    // with 5 stores 1.
    c->options[pos] = letter == '+' || letter == 'F' ? value : (value != 0 ? 1 : 0);
}

// Answers XU_OK even for a NULL compiler or an unknown letter, which storeOption drops.
XUStatus setOption(xuimcCompiler *c, int32_t letter, int32_t value)
{
    if (c != nullptr)
        storeOption(c, letter, value);
    return XU_OK;
}

// Splits text at white space and applies the words in order, so in "O1 o3" the last one wins and
// '+' ends at 3. A word that is unknown, begins with '-' or has 256 bytes or more is reported to
// defaultSink, if there is one, and the rest is still read. The result is XU_OK in every case.
XUStatus parseOptions(xuimcCompiler *c, const char *text)
{
    if (c == nullptr || text == nullptr)
        return XU_OK;
    const char *p = text;
    char word[256];
    while (*p != 0) {
        while (*p != 0 && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char *start = p;
        while (*p != 0 && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        size_t n = static_cast<size_t>(p - start);
        if (n == 0)
            break;
        const OptionWord *hit = nullptr;
        if (start[0] != '-' && n < sizeof word) {
            // The cast matters for bytes above 127: the ctype functions are undefined for negative
            // values other than EOF.
            for (size_t i = 0; i < n; ++i)
                word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(start[i])));
            word[n] = 0;
            for (const OptionWord &row : kOptionTable)
                if (std::strcmp(row.keyword, word) == 0) {
                    hit = &row;
                    break;
                }
        }
        if (hit != nullptr) {
            storeOption(c, hit->letter, hit->value);
        } else if (c->defaultSink != nullptr) {
            /* The word as written, cut to what the catalogue text can show. */
            size_t keep = n < sizeof word ? n : sizeof word - 1;
            // word may hold the capitals from the search, so it is filled again from the source.
            std::memcpy(word, start, keep);
            word[keep] = 0;
            report(c->defaultSink, XU_SEV_ERROR, nullptr, XUIMC_ERROR_TEXT, word);
        }
    }
    return XU_OK;
}

// buffer must have room for the whole expanded text and its NUL; no size is passed in.
int32_t sprintfSlot(xuimcCompiler *, char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = vformatInto(buffer, format, ap);
    va_end(ap);
    return n;
}

int32_t vsprintfSlot(xuimcCompiler *, char *buffer, const char *format, va_list args)
{
    return vformatInto(buffer, format, args);
}

// The buffers are heap memory outside the pool, so this must run before the pool goes, taking c
// and its pointers with it. createCompiler also comes here when some of them are NULL.
void freeBuffers(xuimcCompiler *c)
{
    bufFree(buf(c->defines));
    bufFree(buf(c->code));
    bufFree(buf(c->prelude));
    c->defines = c->code = c->prelude = nullptr;
}

XUStatus destroyCompiler(xuimcCompiler *c)
{
    if (c == nullptr)
        return XU_ARGERROR;
    freeBuffers(c);
    xumPoolDestroy(c->pool);
    return XU_OK;
}

void fillSlots(xuimcCompiler *c)
{
    // Slots 2 and 16 answer XUIMC_UNSUPPORTED, 3 and 18 succeed without doing anything.
    c->xuimcAddDefine = addDefine;
    c->unsupported2 = unsupported;
    c->noop3 = noop;
    c->xuimcAppendCode = appendCode;
    c->xuimcCompile = compile;
    c->xuimcDestroy = destroyCompiler;
    c->xuimcParseOptions = parseOptions;
    c->xuimcSetOption = setOption;
    c->xuimcGetCode = getCode;
    c->xuimcResetCode = resetCode;
    c->xuimcEmitF = emitF;
    c->xuimcEmitV = emitV;
    c->unsupported16 = unsupported;
    c->xuimcEmitStructs = emitStructs;
    c->noop18 = noop;
    c->xuimcSprintf = sprintfSlot;
    c->xuimcVsprintf = vsprintfSlot;
}

bool fileExists(CudajitInstance *inst, const XUChar *path, size_t units)
{
    XUStatus st = XU_OK;
    // st is not looked at: any failure to get the attributes counts as a missing file.
    XUIoeAttributeSet *set = ioePathAttributes(inst->xuioe, inst->pool, path, units, &st, 0);
    if (set == nullptr)
        return false;
    ioeReleaseAttributes(inst->xuioe, set);
    return true;
}

std::u16string installationHome(CudajitInstance *inst)
{
    XUChar *value = nullptr;
    size_t units = 0;
    std::u16string home;
    if (xuGetEnv(u"CUDA_HOME", inst->pool, &value, &units) == XU_OK && value != nullptr)
        home.assign(value, units);
    if (value != nullptr)
        inst->pool->memFree(inst->pool, value);
    // "/opt/cuda//" becomes "/opt/cuda"; the size test keeps a lone "/" from becoming empty, which
    // would select the default.
    while (home.size() > 1 && home.back() == u'/')
        home.pop_back();
    return home.empty() ? std::u16string(kDefaultHome) : home;
}

/* Defines the installation's options where they are missing and the
 * installation has the files; false when one is missing. */
bool findInstallation(CudajitInstance *inst)
{
    // Lengths in UTF-16 units without the NUL: 9 for CUDA.NVCC.
    const size_t nvccUnits = sizeof kNvccOption / sizeof(XUChar) - 1;
    const size_t cudartUnits = sizeof kCudartOption / sizeof(XUChar) - 1;
    bool haveNvcc = xuOptionExists(xuKernel, kNvccOption, nvccUnits) != FALSE;
    bool haveCudart = xuOptionExists(xuKernel, kCudartOption, cudartUnits) != FALSE;
    // Options that are already set are taken as they are, without a look at the files. As they are
    // set for the process, later compilers normally end here.
    if (haveNvcc && haveCudart)
        return true;
    const std::u16string home = installationHome(inst);
    if (!haveNvcc) {
        const std::u16string nvcc = home + kNvccFile;
        if (!fileExists(inst, nvcc.data(), nvcc.size()))
            return false;
        // The size is in bytes, hence the factor, and leaves out the NUL; the narrow path below
        // counts its NUL in.
        xuOptionSet(xuKernel, kNvccOption, nvccUnits, XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                    nvcc.data(), nvcc.size() * sizeof(XUChar), 0, 0);
    }
    if (!haveCudart) {
        const std::u16string wide = home + kCudartFile;
        if (!fileExists(inst, wide.data(), wide.size()))
            return false;
        /* The option holds the path as narrow (UTF-8) text. */
        std::string cudart(gvUtf8LenOfUtf16(wide.data(), wide.size()), '\0');
        gvUtf16ToUtf8(wide.data(), wide.size(), reinterpret_cast<uint8_t *>(cudart.data()),
                      cudart.size(), nullptr, nullptr);
        xuOptionSet(xuKernel, kCudartOption, cudartUnits, XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES,
                    cudart.c_str(), cudart.size() + 1, 0, 0);
    }
    return true;
}

// Kinds other than 0 and 2 give NULL without a report; sink hears only of a missing installation.
// On each failure what was built so far is released.
xuimcCompiler *createCompiler(CudajitInstance *inst, xuimcMessageSink *sink, int32_t kind)
{
    if (inst == nullptr || (kind != 0 && kind != 2))
        return nullptr;
    XUPoolh pool = nullptr;
    auto *c =
        static_cast<xuimcCompiler *>(newPooled("xuimcCompiler pool", sizeof(xuimcCompiler), &pool));
    if (c == nullptr)
        return nullptr;
    c->pool = pool;
    c->options[XUIMC_OPT_A] = 1;
    c->instance = inst;
    TextBuf *prelude = bufNew();
    c->prelude = prelude;
    c->code = bufNew();
    c->defines = bufNew();
    // The tests run in order, so buildPrelude is reached only when all three buffers exist.
    if (prelude == nullptr || c->code == nullptr || c->defines == nullptr ||
        !buildPrelude(prelude)) {
        freeBuffers(c);
        xumPoolDestroy(pool);
        return nullptr;
    }
    fillSlots(c);
    if (!findInstallation(inst)) {
        report(sink, XU_SEV_ERROR, "Could not find cuda installation", XU_OK);
        freeBuffers(c);
        xumPoolDestroy(pool);
        return nullptr;
    }
    return c;
}

/* ---------------------------------------------------------- instance */

void releaseTranscoder(void *tc)
{
    if (tc != nullptr)
        xuObjectDestroy(tc);
}

void releaseExtension(XUExtensionh ext)
{
    if (ext != nullptr)
        xuObjectDestroy(ext);
}

// Also clears up an instance that xucudajit could not finish, so members may still be NULL and the
// helpers skip those. The pool goes last because inst lies in it.
XUStatus cudajitDestroy(void *self)
{
    auto *inst = static_cast<CudajitInstance *>(self);
    if (inst == nullptr)
        return XU_OK;
    releaseExtension(inst->xuels);
    releaseTranscoder(inst->toXUChar);
    releaseTranscoder(inst->fromXUChar);
    releaseExtension(inst->xuioe);
    xumPoolDestroy(inst->pool);
    return XU_OK;
}

} // namespace

int optionPosition(int32_t letter)
{
    // The loop ends before the NUL of kLetters, so letter 0 gives -1. '+' gives 7.
    for (int i = 0; i < XUIMC_OPTION_COUNT; ++i)
        if (kLetters[i] == letter)
            return i;
    return -1;
}

} // namespace imc

// The exported entry point. It returns NULL when there is no kernel or when a step of the setup
// fails.
extern "C" __attribute__((visibility("default"))) XUExtensionh xucudajit(XUHndlp, XUJnlh)
{
    using namespace imc;
    if (xuKernel == nullptr)
        return nullptr;
    XUPoolh pool = nullptr;
    auto *inst =
        static_cast<CudajitInstance *>(newPooled("xucudajit pool", sizeof(CudajitInstance), &pool));
    if (inst == nullptr)
        return nullptr;
    inst->exth.generic.oven = XU_GENERIC_TAG;
    inst->exth.getReqVersion = xuGetReqVersion;
    inst->exth.getVersion = xuGetReqVersion;
    inst->exth.realDestroy = cudajitDestroy;
    inst->pool = pool;
    inst->xuimcCreateCompiler = createCompiler;
    XUNls *nls = xuKernel->nls;
    // Each step runs only if the one before it succeeded, and the object starts zero-filled. A set
    // xuels therefore proves the whole chain, and the one test below is enough.
    if (nls != nullptr) {
        inst->toXUChar = nls->nlsDecoderFor(nls, kNarrowEncoding, 0, nullptr);
        if (inst->toXUChar != nullptr)
            inst->fromXUChar = nls->nlsTranscoderFor(nls, kNarrowEncoding, 0, nullptr);
    }
    if (inst->fromXUChar != nullptr) {
        inst->xuioe = xuExtensionLoad(xuKernel, u"xuioe", 5, nullptr);
        if (inst->xuioe != nullptr)
            inst->xuels = xuExtensionLoad(xuKernel, u"xuels", 5, nullptr);
    }
    if (inst->xuels == nullptr) {
        cudajitDestroy(inst);
        return nullptr;
    }
    return reinterpret_cast<XUExtensionh>(inst);
}
