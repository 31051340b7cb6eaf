// The in-process server that the native class table tests load through the
// registry: one class, whose objects answer IUnknown and IPersist (with the
// class identifier), counted so that DllCanUnloadNow answers S_OK only when
// none is alive and the server is not locked.
#pragma once

#include "platform/platform.h"

// {3B7C05E2-6D1A-4F8B-A2C4-9E51D0F7A613}
constexpr CLSID CLSID_KorvoTestServerObject = {
    0x3b7c05e2, 0x6d1a, 0x4f8b, {0xa2, 0xc4, 0x9e, 0x51, 0xd0, 0xf7, 0xa6, 0x13}};
