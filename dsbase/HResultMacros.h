// Early-return helpers for HRESULT code. Each evaluates its arguments once.
#pragma once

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
