/*
 * xucpp.hh - the C++ support library libxucpp: exceptions, a kernel pool
 * wrapper and UTF-8 strings for C++ code that runs on the host kernel.
 *
 * Everything is in namespace qel::xu. Failures are thrown as XUExcept (a
 * kernel status and a UTF-8 description); the library throws nothing else
 * of its own, only std::bad_alloc when the ordinary heap runs out while it
 * copies a description.
 *
 * Kernel binding: the library keeps one process-wide XUHndlp. Hand it over
 * once with qel::xu::initialize(kernel) before the first xuPool is made or
 * the first memory query runs. Until then every operation that needs the
 * kernel throws XUExcept with XU_NOSERVICE and a description that says so.
 *
 * Ownership:
 *   - xuPool owns one kernel pool; destroying it frees every block drawn
 *     from it, so no block or pool_string may outlive it.
 *   - heap_string lives on the ordinary heap; exception descriptions are
 *     heap_strings, so they outlive any pool.
 *   - pool_string draws from the pool its allocator names; short texts stay
 *     inside the string object.
 *   - utf8dup copies belong to the pool they were drawn from.
 */
#ifndef XUCPP_HH
#define XUCPP_HH

#include <cstddef>
#include <new>
#include <string>

#include "xu.h"

#define XUCPP_API __attribute__((visibility("default")))

/* Kinds of signals and exceptions as the host kernel reports them (its
 * raise codes, XU_EXC_*); the library only carries them. */
enum XUTException : uint32_t {};

namespace qel::xu {

/* ------------------------------------------------------ kernel binding */

/* Binds the library to the host kernel; NULL unbinds it (for a host that
 * destroys its kernel). Not synchronised: call it before other threads use
 * the library. */
XUCPP_API void initialize(XUHndlp kernel) noexcept;
/* The bound kernel, or NULL. */
XUCPP_API XUHndlp kernel() noexcept;

/* ------------------------------------------------------------- traits */

/* UTF-8 text as unsigned bytes; compare is byte order (-1, 0, 1). */
struct XUCPP_API utf8_traits : std::char_traits<unsigned char> {
    utf8_traits() = default;
    utf8_traits(const utf8_traits &) = default;
    utf8_traits &operator=(const utf8_traits &) { return *this; }
    static int compare(const unsigned char *a, const unsigned char *b, std::size_t n);
};

/* The same, comparing without case: 0 equal, -1 or 1 when the texts differ
 * only in case (the first case difference decides the sign), -2 or 2 when
 * they differ otherwise. Texts that differ only in case are therefore NOT
 * equal for the string's operator== and compare(): these traits order, they
 * do not merge case. find() and the other searches stay case-sensitive. */
struct XUCPP_API utf8_traits_nocase : std::char_traits<unsigned char> {
    utf8_traits_nocase() = default;
    utf8_traits_nocase(const utf8_traits_nocase &) = default;
    utf8_traits_nocase &operator=(const utf8_traits_nocase &) { return *this; }
    static int compare(const unsigned char *a, const unsigned char *b, std::size_t n);
};

/* ------------------------------------------------- out of memory, blocks */

/* Throws XUExcept(XU_NOMEM) with an empty description. */
[[noreturn]] XUCPP_API void throw_nomem();

namespace detail {
/* Frees a pool block by its address through the kernel; without a bound
 * kernel through the pool it came from (a destructor must not throw). */
XUCPP_API void release_block(void *block, XU_POOL_S *pool) noexcept;
} // namespace detail

/* ------------------------------------------------------------ strings */

/* Draws from one kernel pool: memAlloc with flags 0, throw_nomem on NULL.
 * Its only state is the pool; allocators of the same pool are equal. */
template <class T> class pool_allocator {
public:
    using value_type = T;

    explicit pool_allocator(XU_POOL_S *pool) noexcept : pool_(pool) {}
    template <class U> pool_allocator(const pool_allocator<U> &other) noexcept : pool_(other.pool())
    {
    }

    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw_nomem();
        void *block = pool_->memAlloc(pool_, n * sizeof(T), 0);
        if (block == nullptr)
            throw_nomem();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, std::size_t) noexcept { detail::release_block(block, pool_); }

    XU_POOL_S *pool() const noexcept { return pool_; }

    template <class U> bool operator==(const pool_allocator<U> &other) const noexcept
    {
        return pool_ == other.pool();
    }

private:
    XU_POOL_S *pool_;
};

template <class Traits = utf8_traits>
using basic_heap_string = std::basic_string<unsigned char, Traits, std::allocator<unsigned char>>;
template <class Traits = utf8_traits>
using basic_pool_string = std::basic_string<unsigned char, Traits, pool_allocator<unsigned char>>;

/* UTF-8 text on the ordinary heap, and in a kernel pool. */
using heap_string = basic_heap_string<>;
using pool_string = basic_pool_string<>;

/* --------------------------------------------------------- exceptions */

/* A kernel status and a UTF-8 description. Copied and thrown by value;
 * catch it by reference. */
class XUCPP_API XUExcept {
public:
    explicit XUExcept(int status);
    XUExcept(int status, const heap_string &description);
    /* A heap copy of the pool string's bytes: it outlives the pool. */
    XUExcept(int status, const pool_string &description);
    /* NULL text or a first byte 0: empty. Length 0: the text up to its NUL,
     * without a trailing incomplete character. Otherwise exactly length
     * bytes, not validated. */
    XUExcept(int status, const unsigned char *text, std::size_t length);
    XUExcept(const XUExcept &) = default;
    XUExcept &operator=(const XUExcept &) = default;
    ~XUExcept() = default;

    int status() const noexcept { return status_; }
    const heap_string &description() const noexcept { return description_; }

private:
    int status_;
    heap_string description_;
};

/* Always status 0 when constructed; copies keep the source's status. */
class XUCPP_API OKExcept : public XUExcept {
public:
    OKExcept();
    explicit OKExcept(const heap_string &description);
    explicit OKExcept(const pool_string &description);
    OKExcept(const unsigned char *text, std::size_t length);
    OKExcept(const OKExcept &) = default;
    OKExcept &operator=(const OKExcept &) = default;
};

/* The status of an exit: 0x927fc065 when constructed; copies keep the
 * source's status. */
constexpr int XU_EXIT_STATUS = static_cast<int>(0x927fc065u);

class XUCPP_API ExitExcept : public XUExcept {
public:
    ExitExcept();
    explicit ExitExcept(const heap_string &description);
    explicit ExitExcept(const pool_string &description);
    ExitExcept(const unsigned char *text, std::size_t length);
    ExitExcept(const ExitExcept &) = default;
    ExitExcept &operator=(const ExitExcept &) = default;
};

/* An exception that also carries the kernel's signal or exception kind. */
class XUCPP_API sigexcept : public XUExcept {
public:
    sigexcept(int status, XUTException kind);
    sigexcept(int status, XUTException kind, const heap_string &description);
    sigexcept(int status, XUTException kind, const pool_string &description);
    sigexcept(int status, XUTException kind, const unsigned char *text, std::size_t length);
    sigexcept(const sigexcept &) = default;
    sigexcept &operator=(const sigexcept &) = default;

    XUTException getSignum() const noexcept { return signum_; }

private:
    XUTException signum_;
};

/* --------------------------------------------------------------- pools */

/* The kernel's pool creation record. */
using PoolCreateParms = XUPoolCreateParms;
/* flags 0, size hint 0x20000, growth 0 */
XUCPP_API const PoolCreateParms &defaultPoolCreateParms() noexcept;

/* One kernel pool, owned. Every failing operation throws XUExcept with the
 * status and the description "<pool name>: <operation>" ("<unnamed pool>"
 * for a pool without a name); the object stays usable afterwards. A failed
 * constructor leaves nothing to destroy. Not copyable. */
class XUCPP_API xuPool {
public:
    explicit xuPool(const PoolCreateParms &parms = defaultPoolCreateParms(),
                    XUJnlh journal = nullptr, const unsigned char *name = nullptr);
    ~xuPool();
    xuPool(const xuPool &) = delete;
    xuPool &operator=(const xuPool &) = delete;

    const unsigned char *getName() const;
    XU_POOL_S *getXUPool() const noexcept { return pool_; }
    void getInfo(XU_POOL_INFO_S &info) const;

    /* The kernel's memory limit (query kind 0). */
    std::size_t getRLMem() const;
    /* The kernel's memory estimate (query kind 0), lowered to maximum when
     * maximum is not 0, then 0 when minimum is not 0 and above it. */
    std::size_t guessHostFriendlyMemAvail(std::size_t minimum, std::size_t maximum) const;

    /* flags 0x80000000 asks for zeroed memory. */
    void *allocate(std::size_t size, unsigned flags);
    void *allocate(std::size_t size, unsigned flags, const std::nothrow_t &) noexcept;
    void *reallocate(void *block, std::size_t size, unsigned flags);
    void *reallocate(void *block, std::size_t size, unsigned flags,
                     const std::nothrow_t &) noexcept;
    void release(void *block);
    /* Frees every block and keeps the pool. */
    void reset();

private:
    [[noreturn]] static void throwStatus(int status, const unsigned char *poolName,
                                         const unsigned char *operation);

    XU_POOL_S *pool_;
};

/* --------------------------------------------------------- UTF-8 copies */

/* A NUL-terminated copy of the text in pool memory. Length 0: the text up to
 * its NUL without a trailing incomplete character; a counted last byte 0 is
 * not copied twice. *outLength (may be NULL) gets the length without the
 * terminator. The throwing forms throw XUExcept(XU_NOMEM); the status forms
 * store XU_NOMEM in status and return NULL (status untouched on success).
 * A NULL text is allowed only with length 0 and gives an empty copy. */
XUCPP_API unsigned char *utf8dup(XU_POOL_S *pool, const unsigned char *text, std::size_t length,
                                 std::size_t *outLength);
XUCPP_API unsigned char *utf8dup(int &status, XU_POOL_S *pool, const unsigned char *text,
                                 std::size_t length, std::size_t *outLength) noexcept;
XUCPP_API unsigned char *utf8dup(XU_POOL_S *pool, const pool_string &text, std::size_t *outLength);
XUCPP_API unsigned char *utf8dup(int &status, XU_POOL_S *pool, const pool_string &text,
                                 std::size_t *outLength) noexcept;

/* A string bound to the pool holding the text (length 0: up to its NUL,
 * without a trailing incomplete character). A NULL text gives an empty
 * string and allocates nothing. */
XUCPP_API pool_string to_utf8_pool_string(XU_POOL_S *pool, const unsigned char *text,
                                          std::size_t length);

} // namespace qel::xu

#endif /* XUCPP_HH */
