// CFakeSample: a media sample whose every answer a test sets, and which
// records what is set on it. It answers IMediaSample, and IMediaSample2 too
// when bOfferSample2 is set, whose properties are the same answers. A setter
// is recorded and changes the answers as a real sample's does (SetTime makes
// the time valid, SetMediaType carries the type), unless it is told to fail.
// Owned by the test (it never deletes itself); its references are counted
// (testkit/CountedFake.h). One thread at a time.
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "dsbase/MediaType.h"
#include "platform/platform.h"
#include "testkit/CountedFake.h"

class CFakeSample : public IMediaSample2, public CCountedFake {
public:
    // A sample of cbSize bytes holding data (the actual length is data's size).
    explicit CFakeSample(LONG cbSize = 64, const std::vector<BYTE>& data = {})
        : CCountedFake("CFakeSample"),
          buffer(static_cast<size_t>(cbSize > 0 ? cbSize : 0)),
          lSize(cbSize),
          lActual(static_cast<LONG>(data.size())) {
        for (size_t i = 0; i < data.size() && i < buffer.size(); ++i) {
            buffer[i] = data[i];
        }
    }

    // Configuration.
    std::vector<BYTE> buffer;
    bool bNullPointer = false;  // GetPointer gives NULL
    HRESULT hrGetPointer = S_OK;
    LONG lSize;    // GetSize
    LONG lActual;  // GetActualDataLength, also after SetActualDataLength
    // SetActualDataLength refuses lengths above this one.
    LONG lMaxActual = 0x7fffffff;
    // GetTime: S_OK with tStart and tStop, VFW_S_NO_STOP_TIME with tStart and
    // tStart + 1, or a failure with neither.
    HRESULT hrGetTime = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    // GetMediaTime: S_OK with both times, or a failure with neither.
    HRESULT hrGetMediaTime = VFW_E_MEDIA_TIME_NOT_SET;
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    std::optional<CMediaType> mediaType;  // GetMediaType hands out a copy
    HRESULT hrGetMediaType = S_OK;        // a failure is answered with NULL
    HRESULT hrSetMediaType = S_OK;        // a failure leaves mediaType as it is
    bool bSyncPoint = false;
    bool bPreroll = false;
    bool bDiscontinuity = false;
    // IMediaSample2.
    bool bOfferSample2 = false;
    HRESULT hrGetProperties = S_OK;
    DWORD dwExtraFlags = 0;  // sample flags without a setter of their own
    DWORD dwTypeSpecificFlags = 0;
    DWORD dwStreamId = AM_STREAM_MEDIA;

    // Records.
    std::vector<LONG> setActualCalls;
    int cSetTime = 0;
    REFERENCE_TIME tSetStart = 0;  // -1 for a NULL pointer
    REFERENCE_TIME tSetStop = 0;
    int cSetMediaTime = 0;
    LONGLONG tSetMediaStart = 0;
    LONGLONG tSetMediaStop = 0;
    int cSetMediaType = 0;
    bool bSetMediaTypeNull = false;
    int cSetProperties = 0;
    DWORD dwSetFlags = 0;  // the sample flags of the last SetProperties

    // The sample flags of the answers above.
    DWORD Flags() const {
        DWORD flags = dwExtraFlags;
        if (bSyncPoint) {
            flags |= AM_SAMPLE_SPLICEPOINT;
        }
        if (bPreroll) {
            flags |= AM_SAMPLE_PREROLL;
        }
        if (bDiscontinuity) {
            flags |= AM_SAMPLE_DATADISCONTINUITY;
        }
        if (SUCCEEDED(hrGetTime)) {
            flags |= AM_SAMPLE_TIMEVALID;
        }
        if (hrGetTime == S_OK) {
            flags |= AM_SAMPLE_STOPVALID;
        }
        if (mediaType) {
            flags |= AM_SAMPLE_TYPECHANGED;
        }
        return flags;
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
            (bOfferSample2 && IsEqualIID(riid, IID_IMediaSample2))) {
            *ppv = static_cast<IMediaSample2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CountAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CountRelease(); }

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        if (!ppBuffer) {
            return E_POINTER;
        }
        *ppBuffer = bNullPointer || buffer.empty() ? nullptr : buffer.data();
        return hrGetPointer;
    }
    STDMETHODIMP_(LONG) GetSize() override { return lSize; }
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        if (SUCCEEDED(hrGetTime)) {
            if (pStart) {
                *pStart = tStart;
            }
            if (pEnd) {
                *pEnd = hrGetTime == S_OK ? tStop : tStart + 1;
            }
        }
        return hrGetTime;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        ++cSetTime;
        tSetStart = pStart ? *pStart : -1;
        tSetStop = pEnd ? *pEnd : -1;
        hrGetTime = !pStart ? VFW_E_SAMPLE_TIME_NOT_SET : pEnd ? S_OK : VFW_S_NO_STOP_TIME;
        if (pStart) {
            tStart = *pStart;
        }
        if (pEnd) {
            tStop = *pEnd;
        }
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return bSyncPoint ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL b) override {
        bSyncPoint = b != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return bPreroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL b) override {
        bPreroll = b != FALSE;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return lActual; }
    STDMETHODIMP SetActualDataLength(LONG l) override {
        setActualCalls.push_back(l);
        if (l < 0 || l > lMaxActual) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        lActual = l;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
        if (!ppMediaType) {
            return E_POINTER;
        }
        *ppMediaType = nullptr;
        if (FAILED(hrGetMediaType)) {
            return hrGetMediaType;
        }
        if (!mediaType) {
            return S_FALSE;
        }
        *ppMediaType = CreateMediaType(&*mediaType);
        return *ppMediaType ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override {
        ++cSetMediaType;
        bSetMediaTypeNull = pMediaType == nullptr;
        if (FAILED(hrSetMediaType)) {
            return hrSetMediaType;
        }
        if (pMediaType) {
            mediaType.emplace(*pMediaType);
        } else {
            mediaType.reset();
        }
        return hrSetMediaType;
    }
    STDMETHODIMP IsDiscontinuity() override { return bDiscontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL b) override {
        bDiscontinuity = b != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        if (SUCCEEDED(hrGetMediaTime)) {
            if (pStart) {
                *pStart = tMediaStart;
            }
            if (pEnd) {
                *pEnd = tMediaStop;
            }
        }
        return hrGetMediaTime;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        ++cSetMediaTime;
        tSetMediaStart = pStart ? *pStart : -1;
        tSetMediaStop = pEnd ? *pEnd : -1;
        hrGetMediaTime = pStart && pEnd ? S_OK : VFW_E_MEDIA_TIME_NOT_SET;
        if (pStart && pEnd) {
            tMediaStart = *pStart;
            tMediaStop = *pEnd;
        }
        return S_OK;
    }

    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override {
        if (FAILED(hrGetProperties)) {
            return hrGetProperties;
        }
        AM_SAMPLE2_PROPERTIES props = {};
        props.cbData = cbProperties;
        props.dwTypeSpecificFlags = dwTypeSpecificFlags;
        props.dwSampleFlags = Flags();
        props.lActual = lActual;
        props.tStart = tStart;
        props.tStop = tStop;
        props.dwStreamId = dwStreamId;
        props.pMediaType = mediaType ? &*mediaType : nullptr;
        props.pbBuffer = buffer.data();
        props.cbBuffer = static_cast<LONG>(buffer.size());
        const DWORD cb = cbProperties < sizeof(props) ? cbProperties : sizeof(props);
        std::memcpy(pbProperties, &props, cb);
        return S_OK;
    }
    // Takes the flags, the length and the times of the first cbProperties
    // bytes (the type and the buffer stay).
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override {
        ++cSetProperties;
        AM_SAMPLE2_PROPERTIES props = {};
        const HRESULT hrGet = hrGetProperties;
        hrGetProperties = S_OK;
        GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        hrGetProperties = hrGet;
        const DWORD cb = cbProperties < sizeof(props) ? cbProperties : sizeof(props);
        std::memcpy(&props, pbProperties, cb);
        dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        dwSetFlags = props.dwSampleFlags;
        bSyncPoint = (props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
        bPreroll = (props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
        bDiscontinuity = (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
        hrGetTime = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) == 0   ? VFW_E_SAMPLE_TIME_NOT_SET
                    : (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0 ? S_OK
                                                                       : VFW_S_NO_STOP_TIME;
        lActual = props.lActual;
        tStart = props.tStart;
        tStop = props.tStop;
        return S_OK;
    }
};
