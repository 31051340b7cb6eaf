// Early-return helpers for HRESULT code, and the one place where an
// allocation that throws becomes E_OUTOFMEMORY. Each macro evaluates its
// arguments once.
#pragma once

#include <new>

#include "platform/platform.h"

// Returns the result of expr from the enclosing function when it is a failure.
#define RETURN_IF_FAILED(expr)            \
    do {                                  \
        const HRESULT korvo_hr_ = (expr); \
        if (FAILED(korvo_hr_)) {          \
            return korvo_hr_;             \
        }                                 \
    } while (0)

// Returns hr from the enclosing function when cond holds.
#define RETURN_HR_IF(hr, cond) \
    do {                       \
        if (cond) {            \
            return (hr);       \
        }                      \
    } while (0)

// What call() answers, or onOutOfMemory when it throws std::bad_alloc: for
// code behind an interface that must not throw which uses the standard
// containers. E_OUTOFMEMORY unless the caller's convention has another code
// (the registry's ERROR_OUTOFMEMORY, a creation's false).
template <class Call, class Result = HRESULT>
Result CatchOutOfMemory(Call&& call, Result onOutOfMemory = E_OUTOFMEMORY) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return onOutOfMemory;
    }
}
