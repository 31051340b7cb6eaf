// The identifier every test mix callback of the kit answers besides
// IUnknown: a test-only one, since the filter never asks anyone for
// IMixBufferCallback.
#pragma once

#include "platform/platform.h"

// {7F1C2A90-4E3B-4D6A-9B21-3C5E8A0F4D11}
inline const IID kIidTestMixCallback = {
    0x7f1c2a90, 0x4e3b, 0x4d6a, {0x9b, 0x21, 0x3c, 0x5e, 0x8a, 0x0f, 0x4d, 0x11}};
