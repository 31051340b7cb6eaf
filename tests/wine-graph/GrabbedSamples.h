// CGrabbedSamples: the callback of the system's Sample Grabber, recording each
// sample that passes (its start time and bytes) in order, on the streaming
// thread that delivers it. Owned by the test; it counts no references and
// must outlive the graph that calls it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/platform.h"

// After platform.h, whose strmif.h it builds on.
#include <qedit.h>

class CGrabbedSamples final : public ISampleGrabberCB {
public:
    struct CSample {
        HRESULT hrTime = E_FAIL;  // what GetTime answered
        REFERENCE_TIME tStart = 0;
        std::vector<BYTE> data;
    };

    std::vector<CSample> Samples() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    // Waits until pred holds for the samples so far (true) or timeout passes.
    bool WaitUntil(const std::function<bool(const std::vector<CSample>&)>& pred,
                   std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return pred(m_samples); });
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // ISampleGrabberCB (chosen with SetCallback(this, 0): SampleCB only).
    STDMETHODIMP SampleCB(double /*SampleTime*/, IMediaSample* pSample) override {
        CSample sample;
        REFERENCE_TIME tStop = 0;
        sample.hrTime = pSample->GetTime(&sample.tStart, &tStop);
        BYTE* pb = NULL;
        const LONG cb = pSample->GetActualDataLength();
        if (SUCCEEDED(pSample->GetPointer(&pb)) && pb && cb > 0) {
            sample.data.assign(pb, pb + cb);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.push_back(std::move(sample));
        }
        m_cv.notify_all();
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<CSample> m_samples;  // under m_mutex
};
