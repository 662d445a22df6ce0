/*
 * host_xucpp.cc - a C++ host of the support library libxucpp: binds it to
 * the kernel, keeps UTF-8 text in a kernel pool and on the heap, and
 * catches the XUExcept a failing pool operation throws.
 *
 *   host_xucpp [TEXT]
 *
 * libxucpp is a plain shared library (-lxucpp), bound once to the kernel
 * the host made. Everything it reports fails as qel::xu::XUExcept: a kernel
 * status and a UTF-8 description. Exit status: 0 when every step went as
 * shown, 1 otherwise (the reason on standard error), 2 for a wrong command
 * line.
 */
#include <cstdio>
#include <cstring>

#include "xucpp.hh"
#include "xukernel_host.h"

namespace xu = qel::xu;

namespace {

const unsigned char *bytes(const char *text)
{
    return reinterpret_cast<const unsigned char *>(text);
}

void print(const char *label, const xu::heap_string &text)
{
    std::printf("%s: %.*s (%zu bytes)\n", label, static_cast<int>(text.size()),
                reinterpret_cast<const char *>(text.data()), text.size());
}

/* The library at work: text in a pool, a copy that outlives the pool, and
 * a request the pool refuses. Returns the exit status. */
int run(const char *text)
{
    xu::heap_string kept;
    {
        xu::xuPool pool(xu::defaultPoolCreateParms(), nullptr, bytes("example pool"));
        /* Length 0: the text up to its NUL. */
        xu::pool_string inPool = xu::to_utf8_pool_string(pool.getXUPool(), bytes(text), 0);
        inPool += bytes(", from the pool");
        kept.assign(inPool.begin(), inPool.end()); /* the heap copy outlives the pool */

        /* A host may cap a pool; what passes the cap is refused with XU_NOMEM. */
        xuKernelPoolSetLimit(pool.getXUPool(), 64 * 1024);
        try {
            pool.allocate(1024 * 1024, 0);
            std::fprintf(stderr, "host_xucpp: the pool took more than its limit\n");
            return 1;
        } catch (const xu::XUExcept &e) {
            std::printf("caught XUExcept 0x%08x: %.*s\n", static_cast<unsigned>(e.status()),
                        static_cast<int>(e.description().size()),
                        reinterpret_cast<const char *>(e.description().data()));
        }
    } /* the pool and every block drawn from it go here */
    print("heap_string", kept);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: host_xucpp [TEXT]\n");
        return 2;
    }
    XUHndlp h = xuKernelCreate(nullptr);
    if (h == nullptr) {
        std::fprintf(stderr, "host_xucpp: the kernel could not be created\n");
        return 1;
    }
    xu::initialize(h);
    int rc = 1;
    try {
        rc = run(argc == 2 ? argv[1] : "gr\xC3\xBC\xC3\x9F" "e");
    } catch (const xu::XUExcept &e) {
        std::fprintf(stderr, "host_xucpp: 0x%08x %.*s\n", static_cast<unsigned>(e.status()),
                     static_cast<int>(e.description().size()),
                     reinterpret_cast<const char *>(e.description().data()));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "host_xucpp: out of memory\n");
    }
    /* Unbind before the kernel goes. */
    xu::initialize(nullptr);
    xuKernelDestroy(h);
    return rc;
}
