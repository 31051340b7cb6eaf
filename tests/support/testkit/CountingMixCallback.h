// CCountingMixCallback: a host callback that counts its MixBuffer calls, in
// all and per input, with those that ran off the thread that made it and
// those for an input the filter does not have; remembers the last buffer's
// length and first two bytes; and hands each call on to the callback it
// wraps (a CPcmMixer, say), if any, then to onCall.
//
// Calls come from the mixer's streaming thread; the records are atomics that
// any thread may read. MixBuffer allocates nothing, so that the fault suite
// may use it while a fault is armed. Owned by the test; its references are
// counted (testkit/CountedFake.h): the filter takes none.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "testkit/CountingUnknown.h"
#include "testkit/TestMixCallbackIid.h"

class CCountingMixCallback : public TCountingUnknown<IMixBufferCallback> {
public:
    static constexpr LONG kInputs = KORVO_MIXING_INPUTS;

    // pNext, when given, mixes each call; it is used, not owned.
    explicit CCountingMixCallback(IMixBufferCallback* pNext = nullptr)
        : TCountingUnknown<IMixBufferCallback>(kIidTestMixCallback, "CCountingMixCallback"),
          m_pNext(pNext) {}

    // After each call is counted and handed on, with the calls of its input
    // so far; on the mixer's streaming thread, under the filter's locks. Set
    // it before the callback is registered.
    std::function<void(LONG iMixInput, int cCallsOfInput)> onCall;

    // Raises *pbStop in the cStopAfter-th call. Before the callback is registered.
    void StopAfter(int cStopAfter, std::atomic<bool>* pbStop) {
        m_cStopAfter = cStopAfter;
        m_pbStop = pbStop;
    }

    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override {
        const int cCalls = ++m_cCalls;
        if (m_pbStop && cCalls == m_cStopAfter) {
            *m_pbStop = true;
        }
        const int cCallsOfInput = iMixInput >= 0 && iMixInput < kInputs
                                      ? ++m_aCalls[static_cast<size_t>(iMixInput)]
                                      : ++m_cBadInput;
        if (std::this_thread::get_id() != m_caller) {
            ++m_cOffCaller;
        }
        m_cbLast = cbMixData;
        m_abFirst[0] = cbMixData > 0 && pbMixData ? pbMixData[0] : 0;
        m_abFirst[1] = cbMixData > 1 && pbMixData ? pbMixData[1] : 0;
        const HRESULT hr = m_pNext ? m_pNext->MixBuffer(pbMixData, cbMixData, iMixInput, pbOutput,
                                                        pbWaveFormat, cbOutput)
                                   : S_OK;
        if (onCall) {
            onCall(iMixInput, cCallsOfInput);
        }
        return hr;
    }

    int Calls() const { return m_cCalls.load(); }
    int Calls(size_t k) const { return m_aCalls[k].load(); }
    int BadInputs() const { return m_cBadInput.load(); }
    int CallsOffCaller() const { return m_cOffCaller.load(); }
    // The last call's cbMixData (-1 before any), and its first bytes (0 past
    // its length).
    LONG LastLength() const { return m_cbLast.load(); }
    BYTE LastByte(size_t i) const { return m_abFirst[i].load(); }

private:
    IMixBufferCallback* const m_pNext;
    const std::thread::id m_caller = std::this_thread::get_id();
    std::atomic<int> m_cCalls{0};
    std::array<std::atomic<int>, kInputs> m_aCalls{};
    std::atomic<int> m_cBadInput{0};
    std::atomic<int> m_cOffCaller{0};
    std::atomic<LONG> m_cbLast{-1};
    std::array<std::atomic<BYTE>, 2> m_abFirst{};
    int m_cStopAfter = 0;
    std::atomic<bool>* m_pbStop = nullptr;
};
