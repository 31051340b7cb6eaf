// CFakeSample: an IMediaSample (without IMediaSample2) whose every answer a
// test sets, and which records what is set on it. Owned by the test (it never
// deletes itself); references are counted so that a test can see that every
// one taken was given back.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "dsbase/MediaType.h"
#include "platform/platform.h"
#include "testkit/CountedFake.h"

// The getters answer straight from the public fields, and the setters store their arguments in the
// record fields. The two sides are separate except for lActual, which SetActualDataLength changes:
// setting a time or a media type does not alter what the matching getter answers afterwards.
class CFakeSample : public IMediaSample, public CCountedFake {
public:
    // A sample of cbSize bytes holding data (the actual length is data's size).
    explicit CFakeSample(LONG cbSize, const std::vector<BYTE>& data = {})
        : CCountedFake("CFakeSample"),
          buffer(static_cast<size_t>(cbSize > 0 ? cbSize : 0)),
          lSize(cbSize),
          lActual(static_cast<LONG>(data.size())) {
        // Copies no more than fits, while lActual keeps the full length of data. With cbSize 4 and
        // six bytes of data the buffer holds the first four, GetSize answers 4 and
        // GetActualDataLength answers 6. A negative cbSize gives an empty buffer but is still
        // reported by GetSize.
        for (size_t i = 0; i < data.size() && i < buffer.size(); ++i) {
            buffer[i] = data[i];
        }
    }
    virtual ~CFakeSample() = default;
    CFakeSample(const CFakeSample&) = delete;
    CFakeSample& operator=(const CFakeSample&) = delete;

    // Configuration.
    std::vector<BYTE> buffer;
    bool bNullPointer = false;  // GetPointer gives NULL
    HRESULT hrGetPointer = S_OK;
    // Independent of buffer.size(), so a test can let the reported size and the real storage
    // disagree.
    LONG lSize;    // GetSize
    LONG lActual;  // GetActualDataLength, also after SetActualDataLength
    // A new sample carries no times. A test that sets tStart and tStop must also set this to S_OK,
    // and the same goes for the media times below.
    HRESULT hrGetTime = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    HRESULT hrGetMediaTime = VFW_E_MEDIA_TIME_NOT_SET;
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    std::optional<CMediaType> mediaType;  // GetMediaType hands out a copy
    HRESULT hrGetMediaType = S_OK;        // a failure is answered with NULL
    HRESULT hrSetMediaType = S_OK;        // answered by SetMediaType
    // SetActualDataLength refuses lengths above this one.
    LONG lMaxActual = 0x7fffffff;

    // Records.
    std::vector<LONG> setActualCalls;
    int cSetTime = 0;
    REFERENCE_TIME tSetStart = 0;
    REFERENCE_TIME tSetStop = 0;
    int cSetMediaTime = 0;
    LONGLONG tSetMediaStart = 0;
    LONGLONG tSetMediaStop = 0;
    int cSetMediaType = 0;
    // Tells something only once cSetMediaType is above 0, since false is also its value before the
    // first call.
    bool bSetMediaTypeNull = false;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        // Any other interface is refused, IMediaSample2 included, so the code under test has to go
        // through the plain IMediaSample methods.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CountAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CountRelease(); }

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        if (!ppBuffer) {
            return E_POINTER;
        }
        *ppBuffer = bNullPointer || buffer.empty() ? NULL : buffer.data();
        // The pointer is written even when this is a failure code, so a test can pair the two in
        // any combination.
        return hrGetPointer;
    }
    STDMETHODIMP_(LONG) GetSize() override { return lSize; }
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        // Either pointer may be null. The values are written whatever hrGetTime says.
        if (pStart) {
            *pStart = tStart;
        }
        if (pEnd) {
            *pEnd = tStop;
        }
        return hrGetTime;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        ++cSetTime;
        // A null pointer is recorded as -1, which keeps a cleared time apart from a time of 0.
        tSetStart = pStart ? *pStart : -1;
        tSetStop = pEnd ? *pEnd : -1;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return lActual; }
    STDMETHODIMP SetActualDataLength(LONG l) override {
        // Recorded before the range check, so refused lengths appear in the list too. A refused
        // length leaves lActual as it was.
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
        // A configured failure goes before everything else, then a missing type answers S_FALSE.
        // Only after both does the caller get a copy, which it has to free.
        if (FAILED(hrGetMediaType)) {
            *ppMediaType = NULL;
            return hrGetMediaType;
        }
        if (!mediaType) {
            *ppMediaType = NULL;
            return S_FALSE;
        }
        *ppMediaType = CreateMediaType(&*mediaType);
        return *ppMediaType ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override {
        ++cSetMediaType;
        // Only whether a type was given is kept, not its contents. The pointer belongs to the
        // caller and is not held past this call.
        bSetMediaTypeNull = pMediaType == NULL;
        return hrSetMediaType;
    }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        if (pStart) {
            *pStart = tMediaStart;
        }
        if (pEnd) {
            *pEnd = tMediaStop;
        }
        return hrGetMediaTime;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        ++cSetMediaTime;
        // Uses -1 for a null pointer, as SetTime does.
        tSetMediaStart = pStart ? *pStart : -1;
        tSetMediaStop = pEnd ? *pEnd : -1;
        return S_OK;
    }
};
