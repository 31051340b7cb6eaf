// CWavWriterFilter: a renderer that writes the PCM stream arriving on its
// input pin (CWavWriterInputPin, "In") into a WAV file. The file is created
// when the filter leaves State_Stopped and completed (final sizes in its
// header) at end-of-stream, after which the filter sends EC_COMPLETE, as a
// renderer does, once it is running. A write failure sends EC_ERRORABORT and
// refuses further samples.
//
// Samples are written as they come, paused or running: with no clock the
// graph runs as fast as its sources deliver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dsbase/BaseFilter.h"
#include "dsbase/CritSec.h"
#include "host/filters/WavWriterInputPin.h"
#include "host/wav/WavWriter.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <strmif.h>
#endif

// {256C10D5-0FA9-4DFD-B2F7-F1DFD26CA27D}
inline const CLSID CLSID_KorvoWavWriter = {
    0x256c10d5, 0x0fa9, 0x4dfd, {0xb2, 0xf7, 0xf1, 0xdf, 0xd2, 0x6c, 0xa2, 0x7d}};

class CWavWriterFilter : public CBaseFilter
#if defined(_WIN32)
    ,
                         public IAMFilterMiscFlags
#endif
{
public:
    // path: the file to write. pExpected: the only format to accept, or NULL
    // for any integer PCM; its speaker mask, when not 0, goes into the file,
    // which otherwise gets the usual one for its channel count. *ppFilter receives the filter with
    // one reference, which the caller owns; NULL on failure (E_POINTER, E_OUTOFMEMORY).
    static HRESULT Create(const std::string& path, const WavFormat* pExpected,
                          CWavWriterFilter** ppFilter);

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter
    // Sends an EC_COMPLETE held back while paused.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

#if defined(_WIN32)
    // IAMFilterMiscFlags: marks the filter as a renderer, so that the filter
    // graph manager waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;
#endif

    // CBaseFilter
    int GetPinCount() override {
        return 1;
    }
    CBasePin* GetPin(int n) override;

    // IPin of the input, not AddRef'd; lives as long as the filter.
    IPin* InputPin();

    // The data size of every later run, when it is known before the stream
    // starts: the header then carries the final sizes from the start and the
    // file is never seeked, so that it may be a pipe or a device, and a run
    // that brings another amount fails. CWavWriter::kUnknownSize (the
    // default): the sizes are written at the end. Any thread.
    void SetDataBytes(uint64_t cbData);

    // Any thread, at any time.
    uint64_t BytesWritten() const {
        return m_cbWritten;
    }
    // TRUE once the file of the current run has been completed.
    bool IsComplete() const {
        return m_bComplete;
    }

    // Read after the filter stopped.
    // Why the file could not be written, or empty.
    std::string LastError() const;
    // Largest sample magnitude written, as a fraction of full scale (0..1).
    double PeakLevel() const;

private:
    friend class CWavWriterInputPin;

    CWavWriterFilter(const std::string& path, const WavFormat* pExpected, HRESULT* phr);
    ~CWavWriterFilter() override;

    // Events are sent by the callers after they have left m_csReceive, so
    // that the graph's event sink is never entered under it.
    enum class Event { kNone, kComplete, kErrorAbort };
    void Send(Event event);

    HRESULT OpenFile();  // under the filter lock
    void CloseFile();    // under the filter lock
    // Streaming thread, under m_csReceive.
    HRESULT WriteSample(IMediaSample* pSample, Event* pEvent);
    void Complete(Event* pEvent);
    void Fail(const std::string& reason, Event* pEvent);
    void MeasurePeak(const BYTE* pb, LONG cb);

    CCritSec m_csFilter;  // the filter lock, also the pin's
    // Held by Receive and EndOfStream, and by Active/Inactive around the file,
    // so that the file is never closed under a streaming call.
    mutable CCritSec m_csReceive;
    std::unique_ptr<CWavWriterInputPin> m_pPin;

    const std::string m_path;
    const bool m_bHaveExpected;
    const WavFormat m_expected;

    uint64_t m_cbDataKnown = CWavWriter::kUnknownSize;  // under m_csFilter
    CWavWriter m_writer;                                // under m_csReceive
    WavFormat m_format;                                 // of the connection; under m_csReceive
    bool m_bFailed = false;                             // under m_csReceive
    uint32_t m_peak = 0;  // largest magnitude, in sample units; under m_csReceive
    std::atomic<uint64_t> m_cbWritten{0};
    std::atomic<bool> m_bComplete{false};

    std::mutex m_mutexEvent;          // orders EndOfStream's EC_COMPLETE against Run
    bool m_bCompletePending = false;  // under m_mutexEvent

    mutable std::mutex m_mutexError;  // guards m_lastError
    std::string m_lastError;
};
