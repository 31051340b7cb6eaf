// Host callbacks for the mixer's tests: one that records every MixBuffer call
// (and can act from inside it), and one that sums 16-bit PCM into the output.
// Both count their references: the filter must take none.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "testkit/CountingUnknown.h"

// {7F1C2A90-4E3B-4D6A-9B21-3C5E8A0F4D11}: a test-only identifier, since the
// filter never asks anyone for IMixBufferCallback.
inline const IID kIidTestMixCallback = {
    0x7f1c2a90, 0x4e3b, 0x4d6a, {0x9b, 0x21, 0x3c, 0x5e, 0x8a, 0x0f, 0x4d, 0x11}};

// What one MixBuffer call was given, with copies of the bytes it could see.
struct CMixCall {
    LONG iMixInput = -1;
    const BYTE* pbMixData = NULL;
    LONG cbMixData = -1;
    std::vector<BYTE> mixData;     // cbMixData bytes at pbMixData
    std::vector<BYTE> outputIn;    // cbOutput bytes at pbOutput on entry
    std::vector<BYTE> waveFormat;  // 18 bytes at pbWaveFormat (empty when NULL)
    BYTE* pbOutput = NULL;
    LONG cbOutput = 0;
    std::thread::id thread;
};

class CRecordingCallback : public TCountingUnknown<IMixBufferCallback> {
public:
    CRecordingCallback() : TCountingUnknown<IMixBufferCallback>(kIidTestMixCallback) {}

    // Called inside MixBuffer, after the call is recorded, on the pass's
    // thread (with the filter's streaming locks held).
    std::function<void(const CMixCall&)> onCall;

    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override {
        CMixCall call;
        call.iMixInput = iMixInput;
        call.pbMixData = pbMixData;
        call.cbMixData = cbMixData;
        if (pbMixData && cbMixData > 0) {
            call.mixData.assign(pbMixData, pbMixData + cbMixData);
        }
        if (pbOutput && cbOutput > 0) {
            call.outputIn.assign(pbOutput, pbOutput + cbOutput);
        }
        if (pbWaveFormat) {
            call.waveFormat.assign(pbWaveFormat, pbWaveFormat + 18);
        }
        call.pbOutput = pbOutput;
        call.cbOutput = cbOutput;
        call.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        if (onCall) {
            onCall(call);
        }
        return S_OK;
    }

    std::vector<CMixCall> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t CallCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<CMixCall> m_calls;
};

// Adds each mixing buffer, as 16-bit little-endian samples, into the output
// (wrapping, as plain integer addition does; tests choose values that never
// overflow).
class CSummingCallback : public TCountingUnknown<IMixBufferCallback> {
public:
    CSummingCallback() : TCountingUnknown<IMixBufferCallback>(kIidTestMixCallback) {}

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
