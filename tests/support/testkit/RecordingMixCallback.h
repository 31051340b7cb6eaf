// CRecordingCallback: a host callback for the mixer's tests that records
// every MixBuffer call with copies of the bytes it could see, and can act from
// inside it. Its references are counted (testkit/CountedFake.h): the filter
// takes none.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "testkit/CountingUnknown.h"
#include "testkit/TestMixCallbackIid.h"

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
    CRecordingCallback()
        : TCountingUnknown<IMixBufferCallback>(kIidTestMixCallback, "CRecordingCallback") {}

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
