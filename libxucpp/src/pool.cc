/*
 * pool.cc - the library's kernel binding and the pool wrapper xuPool.
 *
 * The binding is the base library's kernel handle of this shared object
 * (xuKernel): the memory queries and xuMemFree reach the kernel through it.
 */
#include <string_view>

#include "xucpp.hh"

namespace qel::xu {

namespace {

// A NULL pointer stays NULL through the cast; getName relies on this for a pool without a name.
const unsigned char *bytes(const char *text)
{
    return reinterpret_cast<const unsigned char *>(text);
}

const PoolCreateParms kDefaultParms = {0, 0, 0x20000, 0};

constexpr char kUnnamed[] = "<unnamed pool>";
constexpr char kCreateText[] = "xuPool::xuPool(xuh,args,jnl,name)";

/* Operations that need the kernel fail clearly, never through a NULL
 * handle, until the host has bound it. */
void requireKernel(const unsigned char *poolName, const char *operation)
{
    // Tests the handle at each call, so a pool made earlier also gets XU_NOSERVICE from its memory
    // queries once the library is unbound.
    if (xuKernel != nullptr)
        return;
    heap_string text = poolName != nullptr ? heap_string(poolName) : heap_string(bytes(kUnnamed));
    std::string_view why = ": no kernel handle (call qel::xu::initialize first): ";
    text.append(bytes(why.data()), why.size());
    text.append(bytes(operation));
    throw XUExcept(XU_NOSERVICE, text);
}

} // namespace

// Keeps the pointer only, without copying the table behind it, so the handle must stay valid for
// as long as it is bound.
void initialize(XUHndlp handle) noexcept { xuKernel = handle; }

XUHndlp kernel() noexcept { return xuKernel; }

const PoolCreateParms &defaultPoolCreateParms() noexcept { return kDefaultParms; }

void detail::release_block(void *block, XU_POOL_S *pool) noexcept
{
    if (block == nullptr)
        return;
    // xuMemFree needs only the address but goes through the bound kernel. After
    // initialize(nullptr) the block's own pool takes it back instead, so strings that are still
    // alive can be destroyed. Neither path can report a failure from here.
    if (xuKernel != nullptr)
        xuMemFree(block);
    else if (pool != nullptr)
        pool->memFree(pool, block);
}

void xuPool::throwStatus(int status, const unsigned char *poolName, const unsigned char *operation)
{
    // The text is built on the ordinary heap, so it works when the pool itself is full; a failed
    // allocation in the pool "small" reads "small: xuPool::allocate(...)".
    heap_string text = poolName != nullptr ? heap_string(poolName) : heap_string(bytes(kUnnamed));
    text.append(bytes(": "));
    text.append(operation);
    throw XUExcept(status, text);
}

xuPool::xuPool(const PoolCreateParms &parms, XUJnlh journal, const unsigned char *name)
    : pool_(nullptr)
{
    // Runs before xuPoolCreate so that an unbound library gives XU_NOSERVICE and not a failed
    // creation.
    requireKernel(name, kCreateText);
    pool_ = xuPoolCreate(xuKernel, &parms, journal, reinterpret_cast<const char *>(name));
    // The name comes from the argument because there is no pool to ask. Throwing here means the
    // destructor does not run, which is right as nothing is owned yet.
    if (pool_ == nullptr)
        throwStatus(XU_NOMEM, name, bytes(kCreateText));
}

xuPool::~xuPool()
{
    // Goes through the pool's own function, not xuKernel, so it does not depend on the library
    // still being bound.
    if (pool_ != nullptr)
        pool_->poolDestroy(pool_);
    pool_ = nullptr;
}

const unsigned char *xuPool::getName() const { return bytes(pool_->poolName(pool_)); }

void xuPool::getInfo(XU_POOL_INFO_S &info) const
{
    XUStatus st = pool_->poolGetInfo(pool_, &info);
    if (st != XU_OK)
        throwStatus(st, getName(), bytes("xuPool::getInfo(info&)"));
}

std::size_t xuPool::getRLMem() const
{
    constexpr char operation[] = "xuPool::getRLMem()";
    // The query goes to the kernel; this pool contributes only its name to the error text.
    requireKernel(getName(), operation);
    std::size_t value = 0;
    XUStatus st = xuMemLimit(&value, 0);
    if (st != XU_OK)
        throwStatus(st, getName(), bytes(operation));
    return value;
}

std::size_t xuPool::guessHostFriendlyMemAvail(std::size_t minimum, std::size_t maximum) const
{
    constexpr char operation[] = "xuPool::guessHostFriendlyMemAvail(...)";
    requireKernel(getName(), operation);
    std::size_t value = 0;
    // The maximum is applied first: with 1000000000 available, minimum 5000 and maximum 4096, the
    // value drops to 4096, which is below the minimum, so the result is 0. That is a normal
    // return, not an exception.
    XUStatus st = xuMemAvailClamped(&value, 0, minimum, maximum);
    if (st != XU_OK)
        throwStatus(st, getName(), bytes(operation));
    return value;
}

void *xuPool::allocate(std::size_t size, unsigned flags)
{
    // Any NULL from the pool is reported as XU_NOMEM, as the pool gives no other reason.
    void *block = allocate(size, flags, std::nothrow);
    if (block == nullptr)
        throwStatus(XU_NOMEM, getName(), bytes("xuPool::allocate(...)"));
    return block;
}

void *xuPool::allocate(std::size_t size, unsigned flags, const std::nothrow_t &) noexcept
{
    return pool_->memAlloc(pool_, size, static_cast<XUFlags>(flags));
}

void *xuPool::reallocate(void *block, std::size_t size, unsigned flags)
{
    // When this fails the old block is still valid and still the caller's, so keep the old pointer
    // until the call has returned.
    void *moved = reallocate(block, size, flags, std::nothrow);
    if (moved == nullptr)
        throwStatus(XU_NOMEM, getName(), bytes("xuPool::reallocate(...)"));
    return moved;
}

void *xuPool::reallocate(void *block, std::size_t size, unsigned flags,
                         const std::nothrow_t &) noexcept
{
    return pool_->memRealloc(pool_, block, size, static_cast<XUFlags>(flags));
}

void xuPool::release(void *block)
{
    // Asks this pool rather than xuMemFree, so a block of another pool is refused with the pool's
    // own status.
    XUStatus st = pool_->memFree(pool_, block);
    if (st != XU_OK)
        throwStatus(st, getName(), bytes("xuPool::release(...)"));
}

void xuPool::reset()
{
    // Blocks and pool_strings drawn earlier must not be used or released after this.
    XUStatus st = pool_->poolReset(pool_);
    if (st != XU_OK)
        throwStatus(st, getName(), bytes("xuPool::reset()"));
}

} // namespace qel::xu
