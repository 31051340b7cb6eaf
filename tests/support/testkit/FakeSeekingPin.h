// CFakeSeekingPin: an upstream output pin outside any filter, as a source
// filter's pin looks to the input it is connected to: IPin (only what a
// connection asks of a peer) and, unless the test turns it off,
// IMediaSeeking with a small model of a seekable stream. Every IMediaSeeking
// call is recorded with the arguments exactly as they arrived, so that a test
// can prove what a filter passed on. Owned by the test: it counts its
// references and never deletes itself. Any thread may call it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testkit/CountedFake.h"

class CFakeSeekingPin : public IPin, public IMediaSeeking, public CCountedFake {
public:
    CFakeSeekingPin() : CCountedFake("CFakeSeekingPin") {}

    // One IMediaSeeking call as it arrived.
    struct CCall {
        std::string method;
        const void* p1 = nullptr;  // the pointer arguments, in order
        const void* p2 = nullptr;
        const void* p3 = nullptr;
        DWORD dw1 = 0;  // SetPositions: the current and the stop flags
        DWORD dw2 = 0;
        LONGLONG llValue = 0;  // ConvertTimeFormat's Source
        double dValue = 0;     // SetRate's rate
    };

    // The stream's model. Positions are in media time; the fake converts to
    // TIME_FORMAT_SAMPLE at kSamplesPerSecond, so a time format changes every
    // position it answers.
    static constexpr LONGLONG kSamplesPerSecond = 1000;
    static constexpr LONGLONG kUnitsPerSecond = 10000000;
    DWORD m_dwCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                             AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration |
                             AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    LONGLONG m_tDuration = 5 * kUnitsPerSecond;
    LONGLONG m_tCurrent = 0;
    LONGLONG m_tStop = 5 * kUnitsPerSecond;
    LONGLONG m_tPreroll = 1234;
    double m_dRate = 1.0;

    // Script: when m_hrEvery is set (not S_OK), every IMediaSeeking method
    // answers it and changes nothing; m_hrSetPositions is SetPositions' answer
    // after it has recorded and applied the call.
    std::atomic<HRESULT> m_hrEvery{S_OK};
    std::atomic<HRESULT> m_hrSetPositions{S_OK};
    std::atomic<bool> m_bOfferSeeking{true};
    // Runs inside each IMediaSeeking call, on the caller's thread, before the
    // call is answered.
    std::function<void(const std::string& method)> m_onCall;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
            *ppv = static_cast<IPin*>(this);
        } else if (m_bOfferSeeking && IsEqualIID(riid, IID_IMediaSeeking)) {
            *ppv = static_cast<IMediaSeeking*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CountAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CountRelease(); }

    // IPin: an output pin that is only ever connected to.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override { return S_FALSE; }
    STDMETHODIMP ConnectedTo(IPin** ppPin) override {
        if (ppPin) {
            *ppPin = nullptr;
        }
        return VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pDir) override {
        if (!pDir) {
            return E_POINTER;
        }
        *pDir = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override {
        return Answer({"GetCapabilities", pCapabilities},
                      [&] { *pCapabilities = m_dwCapabilities; });
    }
    // Keeps the asked bits it has: S_OK all, S_FALSE some, E_FAIL none.
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override {
        HRESULT hr = S_OK;
        const HRESULT hrCall = Answer({"CheckCapabilities", pCapabilities}, [&] {
            const DWORD dwAsked = *pCapabilities;
            *pCapabilities = dwAsked & m_dwCapabilities;
            hr = *pCapabilities == dwAsked ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
        });
        return hrCall != S_OK ? hrCall : hr;
    }
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override {
        bool bSupported = false;
        const HRESULT hr =
            Answer({"IsFormatSupported", pFormat}, [&] { bSupported = IsKnownFormat(*pFormat); });
        return hr != S_OK ? hr : (bSupported ? S_OK : S_FALSE);
    }
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override {
        return Answer({"QueryPreferredFormat", pFormat},
                      [&] { *pFormat = TIME_FORMAT_MEDIA_TIME; });
    }
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override {
        return Answer({"GetTimeFormat", pFormat}, [&] { *pFormat = m_timeFormat; });
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override {
        bool bUsing = false;
        const HRESULT hr = Answer({"IsUsingTimeFormat", pFormat},
                                  [&] { bUsing = IsEqualGUID(*pFormat, m_timeFormat); });
        return hr != S_OK ? hr : (bUsing ? S_OK : S_FALSE);
    }
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override {
        bool bKnown = false;
        const HRESULT hr = Answer({"SetTimeFormat", pFormat}, [&] {
            bKnown = IsKnownFormat(*pFormat);
            if (bKnown) {
                m_timeFormat = *pFormat;
            }
        });
        return hr != S_OK ? hr : (bKnown ? S_OK : E_INVALIDARG);
    }
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override {
        return Answer({"GetDuration", pDuration}, [&] { *pDuration = InFormat(m_tDuration); });
    }
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override {
        return Answer({"GetStopPosition", pStop}, [&] { *pStop = InFormat(m_tStop); });
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override {
        return Answer({"GetCurrentPosition", pCurrent}, [&] { *pCurrent = InFormat(m_tCurrent); });
    }
    // Between media time and samples; a NULL format is the current one.
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
        CCall call{"ConvertTimeFormat", pTarget, pTargetFormat, pSourceFormat};
        call.llValue = Source;
        return Answer(call, [&] {
            const GUID& source = pSourceFormat ? *pSourceFormat : m_timeFormat;
            const GUID& target = pTargetFormat ? *pTargetFormat : m_timeFormat;
            const LONGLONG tMedia = IsEqualGUID(source, TIME_FORMAT_SAMPLE)
                                        ? Source * kUnitsPerSecond / kSamplesPerSecond
                                        : Source;
            *pTarget = IsEqualGUID(target, TIME_FORMAT_SAMPLE)
                           ? tMedia * kSamplesPerSecond / kUnitsPerSecond
                           : tMedia;
        });
    }
    // Absolute and relative positions are applied (incremental ones only to
    // the stop); AM_SEEKING_ReturnTime writes the position reached back.
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override {
        CCall call{"SetPositions", pCurrent, pStop};
        call.dw1 = dwCurrentFlags;
        call.dw2 = dwStopFlags;
        const HRESULT hr = Answer(call, [&] {
            Apply(pCurrent, dwCurrentFlags, &m_tCurrent, m_tCurrent);
            Apply(pStop, dwStopFlags, &m_tStop, m_tCurrent);
        });
        return hr != S_OK ? hr : m_hrSetPositions.load();
    }
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
        return Answer({"GetPositions", pCurrent, pStop}, [&] {
            if (pCurrent) {
                *pCurrent = InFormat(m_tCurrent);
            }
            if (pStop) {
                *pStop = InFormat(m_tStop);
            }
        });
    }
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
        return Answer({"GetAvailable", pEarliest, pLatest}, [&] {
            if (pEarliest) {
                *pEarliest = 0;
            }
            if (pLatest) {
                *pLatest = InFormat(m_tDuration);
            }
        });
    }
    STDMETHODIMP SetRate(double dRate) override {
        CCall call{"SetRate"};
        call.dValue = dRate;
        bool bValid = false;
        const HRESULT hr = Answer(call, [&] {
            bValid = dRate > 0;
            if (bValid) {
                m_dRate = dRate;
            }
        });
        return hr != S_OK ? hr : (bValid ? S_OK : E_INVALIDARG);
    }
    STDMETHODIMP GetRate(double* pdRate) override {
        return Answer({"GetRate", pdRate}, [&] { *pdRate = m_dRate; });
    }
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override {
        return Answer({"GetPreroll", pllPreroll}, [&] { *pllPreroll = InFormat(m_tPreroll); });
    }

    std::vector<CCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t CallCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    GUID TimeFormat() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeFormat;
    }

private:
    static bool IsKnownFormat(const GUID& format) {
        return IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME) ||
               IsEqualGUID(format, TIME_FORMAT_SAMPLE);
    }
    LONGLONG InFormat(LONGLONG tMedia) const {
        return IsEqualGUID(m_timeFormat, TIME_FORMAT_SAMPLE)
                   ? tMedia * kSamplesPerSecond / kUnitsPerSecond
                   : tMedia;
    }
    LONGLONG ToMedia(LONGLONG value) const {
        return IsEqualGUID(m_timeFormat, TIME_FORMAT_SAMPLE)
                   ? value * kUnitsPerSecond / kSamplesPerSecond
                   : value;
    }
    void Apply(LONGLONG* pValue, DWORD dwFlags, LONGLONG* ptPosition, LONGLONG tCurrent) {
        if (!pValue) {
            return;
        }
        switch (dwFlags & AM_SEEKING_PositioningBitsMask) {
            case AM_SEEKING_AbsolutePositioning:
                *ptPosition = ToMedia(*pValue);
                break;
            case AM_SEEKING_RelativePositioning:
                *ptPosition += ToMedia(*pValue);
                break;
            case AM_SEEKING_IncrementalPositioning:
                if (ptPosition != &m_tStop) {
                    return;  // only a stop can follow the current position
                }
                *ptPosition = tCurrent + ToMedia(*pValue);
                break;
            default:
                return;
        }
        if (dwFlags & AM_SEEKING_ReturnTime) {
            *pValue = InFormat(*ptPosition);
        }
    }
    // Records the call and runs the hook; unless the script fails every call,
    // then applies it under the fake's lock.
    template <class TChange>
    HRESULT Answer(const CCall& call, TChange apply) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        if (m_onCall) {
            m_onCall(call.method);
        }
        const HRESULT hr = m_hrEvery;
        if (hr != S_OK) {
            return hr;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        apply();
        return S_OK;
    }

    mutable std::mutex m_mutex;  // guards m_calls, m_timeFormat and the model's values
    std::vector<CCall> m_calls;
    GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
};
