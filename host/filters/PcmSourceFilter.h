// CPcmSourceFilter: a push source of integer PCM with one output pin
// (CPcmSourcePin, "Out") that streams on a thread of its own while the filter
// is active. Every buffer it delivers holds exactly the configured number of
// frames but the stream's last, which holds the remainder; then it delivers
// end-of-stream.
// Derived filters supply the bytes (CWavSourceFilter, CSilenceSourceFilter).
//
// A host that drives several sources in lock step from one thread makes the
// filter caller-driven instead: it then starts no thread, and the host calls
// DeliverNext for every buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dsbase/BaseFilter.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "host/filters/PcmSourcePin.h"
#include "host/wav/WavFormat.h"
#include "platform/platform.h"

// Frames in one buffer of msBuffer milliseconds: at least one.
uint32_t FramesPerBuffer(const WavFormat& format, uint32_t msBuffer);

// The largest buffer a source delivers; a format and duration that need more
// are refused.
constexpr uint64_t kMaxBufferBytes = 64ull << 20;

class CPcmSourceFilter : public CBaseFilter {
public:
    // IPin of the output, not AddRef'd; lives as long as the filter.
    IPin* OutputPin();

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    const WavFormat& Format() const { return m_format; }
    const CMediaType& MediaType() const { return m_mt; }
    LONG BufferBytes() const { return m_cbBuffer; }
    // Frames delivered in the current (or last) run. Any thread.
    uint64_t FramesDelivered() const { return m_cFramesDelivered; }
    // Why streaming stopped early, or empty. Read after the filter stopped.
    std::string LastError() const;

    // Caller-driven delivery. Set only while stopped; takes effect from the
    // next pause or run, which then starts no streaming thread.
    void SetCallerDriven(bool bCallerDriven) { m_bCallerDriven = bCallerDriven; }
    bool IsCallerDriven() const { return m_bCallerDriven; }
    // Caller-driven filters only, while paused or running, from one thread at
    // a time: delivers the stream's next buffer downstream, exactly as the
    // streaming thread would (OnStart before the first buffer of a run).
    // S_OK: a buffer went out and more follow. S_FALSE: the stream is over
    // and end-of-stream went downstream, after the last buffer if this call
    // delivered one; later calls deliver nothing and answer S_FALSE again.
    // A failure: the stream stopped without end-of-stream and the caller
    // delivers no more; LastError and an EC_ERRORABORT tell of a real error,
    // while a stop of this filter or of the downstream one, or a downstream
    // pin that answered S_FALSE (flushing), is none (VFW_E_WRONG_STATE or the
    // downstream result). E_UNEXPECTED when the filter is not caller-driven.
    HRESULT DeliverNext();

protected:
    // phr: set on failure (E_INVALIDARG when a buffer would exceed
    // kMaxBufferBytes, E_OUTOFMEMORY), otherwise left alone.
    CPcmSourceFilter(LPCWSTR pName, REFCLSID clsid, const WavFormat& format, uint32_t msBuffer,
                     HRESULT* phr);
    ~CPcmSourceFilter() override;

    // The bytes, on the streaming thread only. OnStart is called once at the
    // start of every run, before the first FillBuffer. FillBuffer fills up to
    // cb bytes (a whole number of frames) at pb and sets *pcbFilled, which is
    // smaller than cb only at the end of the stream and 0 past it. A failure
    // ends the stream without end-of-stream; *pReason says why.
    virtual HRESULT OnStart(std::string* pReason) = 0;
    virtual HRESULT FillBuffer(BYTE* pb, LONG cb, LONG* pcbFilled, std::string* pReason) = 0;

private:
    friend class CPcmSourcePin;
    void SetLastError(const std::string& reason);

    CCritSec m_csFilter;  // the filter lock, also the pin's
    const WavFormat m_format;
    CMediaType m_mt;  // set in the constructor, constant afterwards
    LONG m_cbBuffer = 0;
    std::unique_ptr<CPcmSourcePin> m_pPin;
    std::atomic<uint64_t> m_cFramesDelivered{0};  // written by the streaming thread
    bool m_bCallerDriven = false;                 // written while stopped, read by Active

    mutable std::mutex m_mutexError;  // guards m_lastError
    std::string m_lastError;
};
