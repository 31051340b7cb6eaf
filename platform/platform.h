// The one header through which the tree sees COM, Win32 and DirectShow.
// On Windows these are the toolchain's real headers; elsewhere our own
// declarations with the same layouts, method orders and identifier values.
#pragma once

#if defined(_WIN32)
#include "platform/windows/WindowsPlatform.h"
#else
#include "platform/native/NativePlatform.h"
#endif
