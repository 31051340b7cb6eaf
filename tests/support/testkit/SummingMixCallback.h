// CSummingCallback: a host callback for the mixer's tests that adds each
// mixing buffer into the output as 16-bit samples. Its references are counted
// (testkit/CountedFake.h): the filter takes none.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "testkit/CountingUnknown.h"
#include "testkit/TestMixCallbackIid.h"

// Adds each mixing buffer, as 16-bit little-endian samples, into the output
// (wrapping, as plain integer addition does; tests choose values that never
// overflow).
class CSummingCallback : public TCountingUnknown<IMixBufferCallback> {
public:
    CSummingCallback()
        : TCountingUnknown<IMixBufferCallback>(kIidTestMixCallback, "CSummingCallback") {}

    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG /*iMixInput*/, BYTE* pbOutput,
                           BYTE* /*pbWaveFormat*/, LONG cbOutput) override {
        const LONG cb = (cbMixData < cbOutput ? cbMixData : cbOutput) & ~1;
        for (LONG i = 0; i < cb; i += 2) {
            std::int16_t a;
            std::int16_t b;
            std::memcpy(&a, pbOutput + i, 2);
            std::memcpy(&b, pbMixData + i, 2);
            const std::int16_t sum = static_cast<std::int16_t>(a + b);
            std::memcpy(pbOutput + i, &sum, 2);
        }
        ++m_cCalls;
        return S_OK;
    }

    LONG CallCount() const { return m_cCalls.load(); }

private:
    std::atomic<LONG> m_cCalls{0};
};
