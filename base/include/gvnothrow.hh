/*
 * gvnothrow.hh - C++ code behind C entry points.
 *
 * What the standard library throws when it cannot get memory
 * (std::bad_alloc, std::length_error) must never cross into a C caller: it
 * would end the process. gvNoThrow runs a step and turns that into
 * XU_NOMEM; gvNoThrowSlot<fn> is fn as an operation slot that does the
 * same (NULL for a slot that hands out a pointer, false for a truth value).
 * Any other exception gives XU_FAILED. The step itself must leave its
 * object as it was when it fails: allocate first, then change.
 */
#ifndef GVNOTHROW_HH
#define GVNOTHROW_HH

#include <new>
#include <stdexcept>
#include <type_traits>

#include "xu.h"

/* Runs step(); a step returning XUStatus gives its status, a void step
 * XU_OK. */
template <class Step> XUStatus gvNoThrow(Step &&step) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
            step();
            return XU_OK;
        } else {
            return step();
        }
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    } catch (const std::length_error &) {
        return XU_NOMEM;
    } catch (...) {
        return XU_FAILED;
    }
}

namespace gvnothrow_detail {

template <class R> R failed(XUStatus status) noexcept
{
    if constexpr (std::is_same_v<R, XUStatus>)
        return status;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_void_v<R>)
        return;
    else
        return R{};
}

template <auto Fn> struct Slot;
template <class R, class... A, R (*Fn)(A...)> struct Slot<Fn> {
    static R call(A... args) noexcept
    {
        try {
            return Fn(args...);
        } catch (const std::bad_alloc &) {
            return failed<R>(XU_NOMEM);
        } catch (const std::length_error &) {
            return failed<R>(XU_NOMEM);
        } catch (...) {
            return failed<R>(XU_FAILED);
        }
    }
};

} // namespace gvnothrow_detail

/* fn, for an operation slot: nothing thrown leaves it. */
template <auto Fn> inline constexpr auto gvNoThrowSlot = &gvnothrow_detail::Slot<Fn>::call;

#endif /* GVNOTHROW_HH */
