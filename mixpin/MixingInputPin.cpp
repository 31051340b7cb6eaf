#include "mixpin/MixingInputPin.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/HResultMacros.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "filter/MonotonicTime.h"
#include "filter/WaveFormatBlock.h"

CMixerFilterMixingInputPin::CMixerFilterMixingInputPin(LPCWSTR pObjectName,
                                                       CKorvoAudioMixerFilter* pFilter,
                                                       HRESULT* phr, LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pMixerFilter(pFilter) {}

CMixerFilterMixingInputPin::~CMixerFilterMixingInputPin() {
    m_pRing.reset();
}

// Connection

HRESULT CMixerFilterMixingInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    const CMediaType* const pmtMain = m_pMixerFilter->ConnectedMainInputType();
    if (!pmtMain) {
        return E_FAIL;
    }
    const CMediaType& mtMain = *pmtMain;
    if (!IsEqualGUID(pmt->majortype, mtMain.majortype) ||
        !IsEqualGUID(pmt->subtype, mtMain.subtype) ||
        !IsEqualGUID(pmt->formattype, mtMain.formattype)) {
        return E_FAIL;
    }
    // The block goes to the host's callback without its length, and the host
    // divides by its block size and rate, whatever its tag.
    if (IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) &&
        (!HasWaveFormatBlock(pmt) || !IsSelfConsistentPcm(pmt->pbFormat))) {
        return E_FAIL;
    }
    // Refused outright rather than mixed as bytes of another format: the
    // graph can then put a converter in between.
    if (m_pMixerFilter->IsStrictFormat() && !(*pmt == mtMain)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CMixerFilterMixingInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pMixerFilter) {
        return E_POINTER;
    }
    // Every other entry is one that this pin would refuse.
    if (m_pMixerFilter->IsStrictFormat() && iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return m_pMixerFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CMixerFilterMixingInputPin::CompleteConnect(IPin* pReceivePin) {
    RETURN_IF_FAILED(CBasePin::CompleteConnect(pReceivePin));
    {
        CAutoLock lock(&m_csQueue);
        m_bySilence = SilenceByte(&m_mt);
    }
    if (!m_bCounted.exchange(true)) {
        m_pMixerFilter->CountMixPin(true);
    }
    return S_OK;
}

HRESULT CMixerFilterMixingInputPin::BreakConnect() {
    if (IsEqualGUID(m_mt.majortype, GUID_NULL)) {
        return S_FALSE;
    }
    // Disconnection needs a stopped filter, so this returns at once; it is
    // kept so that no pass can ever see the count change under it.
    m_pMixerFilter->Stop();
    // Only a pin that counted itself uncounts itself: a connection that failed
    // after SetMediaType never reached CompleteConnect.
    if (m_bCounted.exchange(false)) {
        m_pMixerFilter->CountMixPin(false);
    }
    // The next connection may come from another source with other buffers:
    // nothing of this stream is mixed into it.
    ForgetStream();
    m_mt.majortype = GUID_NULL;
    m_mt.subtype = GUID_NULL;
    return CBaseInputPin::BreakConnect();
}

HRESULT CMixerFilterMixingInputPin::Inactive() {
    return S_OK;
}

// Intake

STDMETHODIMP CMixerFilterMixingInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lockReceive(&m_csPinReceive);
    for (;;) {
        if (!m_bRoomKnown) {
            WaitForRoom();
        }
        if (m_pMixerFilter->IsStoppedOrStopping() || m_bEndOfStream) {
            return CBaseInputPin::Receive(pSample);
        }
        // A flush that ended the wait makes these answer S_FALSE.
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK) {
            return hr;
        }
        if (m_pMixerFilter->IsStoppedOrStopping()) {
            return S_OK;
        }
        BYTE* pbData = nullptr;
        pSample->GetPointer(&pbData);
        if (!pbData) {
            return S_OK;
        }
        const LONG lActual = pSample->GetActualDataLength();
        if (lActual < 0 || lActual > pSample->GetSize()) {
            return E_INVALIDARG;
        }
        CAutoLock lockQueue(&m_csQueue);
        // Asked again under the lock that a flush and a stop drop the buffers
        // under, so that no sample that raced either is left behind it.
        if (m_bFlushing) {
            return S_FALSE;
        }
        if (m_pMixerFilter->IsStoppedOrStopping()) {
            return S_OK;
        }
        // Room was seen, but the wait may have ended for another reason (a
        // flush that is over by now): a full ring is never overwritten.
        if (m_PendingBuffers.IsFull()) {
            m_bRoomKnown = false;
            continue;
        }
        return QueueSample(pbData, lActual);
    }
}

void CMixerFilterMixingInputPin::WaitForRoom() {
    // The clock is read only once the sender is held: a Receive with room
    // costs nothing more.
    REFERENCE_TIME rtHoldStart = 0;
    bool bHeld = false;
    for (;;) {
        {
            CAutoLock lock(&m_csQueue);
            if (!m_PendingBuffers.IsFull()) {
                break;
            }
        }
        if (m_pMixerFilter->IsStoppedOrStopping() || m_bEndOfStream || m_bFlushing) {
            break;
        }
        if (!bHeld) {
            rtHoldStart = MonotonicTimeNow();
            bHeld = true;
        }
        Sleep(1);
    }
    if (bHeld) {
        const REFERENCE_TIME rtHeld = MonotonicTimeNow() - rtHoldStart;
        m_counters.intake.cHolds.Increment();
        m_counters.intake.rtHeld.Add(rtHeld);
        m_counters.intake.rtLongestHold.Note(rtHeld, m_pMixerFilter->StatisticsEpoch());
    }
}

HRESULT CMixerFilterMixingInputPin::QueueSample(const BYTE* pbData, LONG lActual) {
    if (!m_bSlotSized) {
        RETURN_IF_FAILED(SizeRing(lActual));
    }
    BYTE* const pbSlot = m_pRing.get() + static_cast<size_t>(m_iRingSlot) * m_cbSlot;
    const LONG cbCopy = lActual < m_cbSlot ? lActual : m_cbSlot;
    // Each byte of the slot is written once: the data, then silence after it.
    std::memcpy(pbSlot, pbData, static_cast<size_t>(cbCopy));
    std::memset(pbSlot + cbCopy, m_bySilence, static_cast<size_t>(m_cbSlot - cbCopy));
    m_PendingBuffers.PushBack(pbSlot);
    m_iRingSlot = m_iRingSlot == 0 ? 1 : 0;
    m_counters.intake.cQueued.Increment();
    m_bRoomKnown = !m_PendingBuffers.IsFull();
    return S_OK;
}

HRESULT CMixerFilterMixingInputPin::SizeRing(LONG cbSlot) {
    // The length is at most GetSize's LONG, so twice it fits a size_t.
    const size_t cbRing = 2 * static_cast<size_t>(cbSlot);
    if (!m_pRing || cbRing > m_cbRing) {
        std::unique_ptr<BYTE[]> pRing(new (std::nothrow) BYTE[cbRing ? cbRing : 1]);
        if (!pRing) {
            return E_OUTOFMEMORY;
        }
        m_pRing = std::move(pRing);
        m_cbRing = cbRing;
    }
    m_cbSlot = cbSlot;
    m_bSlotSized = true;
    return S_OK;
}

void CMixerFilterMixingInputPin::ForgetStream() {
    CAutoLock lock(&m_csQueue);
    DropPendingBuffers(DropCause::kDisconnection);
    m_iRingSlot = 0;
    m_cbSlot = 0;
    m_bSlotSized = false;
    m_bEndOfStream = false;
}

STDMETHODIMP CMixerFilterMixingInputPin::EndOfStream() {
    {
        // Under the lock that EndFlush clears it under: an end-of-stream that
        // raced a flush does not outlive it.
        CAutoLock lock(&m_csQueue);
        if (m_bFlushing) {
            return S_FALSE;
        }
        // Raised before m_csPinReceive so that a Receive of another thread
        // waiting for room ends, instead of holding this call until a pass
        // takes a buffer.
        m_bEndOfStream = true;
    }
    CAutoLock lock(&m_csPinReceive);
    return CBasePin::EndOfStream();
}

STDMETHODIMP CMixerFilterMixingInputPin::QueryId(LPWSTR* Id) {
    return CBasePin::QueryId(Id);
}

STDMETHODIMP CMixerFilterMixingInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    if (!IsConnected() || !m_pMixerFilter->IsOutputConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // Flushing first: a Receive that queues after the drop sees it. Waits
    // for a MixBuffer call on these buffers to return.
    RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    m_counters.control.cFlushes.Increment();
    CAutoLock lockQueue(&m_csQueue);
    DropPendingBuffers(DropCause::kFlush);
    return S_OK;
}

STDMETHODIMP CMixerFilterMixingInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    if (!IsConnected() || !m_pMixerFilter->IsOutputConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // While still flushing, so that the new stream's first sample is kept.
    StartOver(DropCause::kFlush);
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CMixerFilterMixingInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                    double dRate) {
    return CBasePin::NewSegment(tStart, tStop, dRate);
}

// Mixing pass side

bool CMixerFilterMixingInputPin::MixOldestBuffer(IMixBufferCallback* pCallback, LONG iMixInput,
                                                 BYTE* pbOutput, BYTE* pbWaveFormat, LONG cbOutput,
                                                 bool bCatchUp) {
    CAutoLock lock(&m_csQueue);
    if (m_PendingBuffers.IsEmpty()) {
        return false;
    }
    if (!bCatchUp) {
        m_bLate = false;
    } else if (m_bLate && m_PendingBuffers.IsFull()) {
        // The older buffer belongs to a pass that went on without it.
        m_PendingBuffers.PopFront();
        m_counters.pass.cDroppedLate.Increment();
        m_bLate = false;
    }
    // The result is not looked at: a failing host changes nothing here.
    pCallback->MixBuffer(m_PendingBuffers.Front(), m_cbSlot, iMixInput, pbOutput, pbWaveFormat,
                         cbOutput);
    m_PendingBuffers.PopFront();
    m_counters.pass.cMixed.Increment();
    return true;
}

bool CMixerFilterMixingInputPin::DiscardOldestBuffer() {
    CAutoLock lock(&m_csQueue);
    if (!m_PendingBuffers.PopFront()) {
        return false;
    }
    m_counters.pass.cDiscarded.Increment();
    return true;
}

void CMixerFilterMixingInputPin::SkipAsLate() {
    CAutoLock lock(&m_csQueue);
    m_bLate = true;
    m_counters.pass.cLate.Increment();
}

void CMixerFilterMixingInputPin::BeginWait(REFERENCE_TIME rtStart) {
    m_counters.pass.rtWaitingNow.Begin(rtStart);
}

void CMixerFilterMixingInputPin::EndWait(REFERENCE_TIME rtWaited) {
    m_counters.pass.cWaits.Increment();
    m_counters.pass.rtWaited.Add(rtWaited);
    m_counters.pass.rtLongestWait.Note(rtWaited, m_pMixerFilter->StatisticsEpoch());
    // Last, so that a wait leaves the wait in progress only once it is in the
    // sums (as far as a reader's order of loads shows it).
    m_counters.pass.rtWaitingNow.End();
}

void CMixerFilterMixingInputPin::StartOver(DropCause cause) {
    CAutoLock lock(&m_csQueue);
    DropPendingBuffers(cause);
    m_bEndOfStream = false;
}

void CMixerFilterMixingInputPin::DropPendingBuffers(DropCause cause) {
    CMixInputCounters::CControl& control = m_counters.control;
    CStatCounter& dropped = cause == DropCause::kFlush  ? control.cDroppedByFlush
                            : cause == DropCause::kStop ? control.cDroppedByStop
                                                        : control.cDroppedByDisconnection;
    while (m_PendingBuffers.PopFront()) {
        dropped.Increment();
    }
    // A stream that starts over is in step again.
    m_bLate = false;
}

void CMixerFilterMixingInputPin::ReadStatistics(LONG lEpoch, REFERENCE_TIME rtNow,
                                                KORVO_MIXER_INPUT_STATISTICS* pStats) const {
    m_counters.Read(lEpoch, rtNow, pStats);
    pStats->bConnected = m_bCounted.load() ? TRUE : FALSE;
    pStats->bEndOfStream = m_bEndOfStream.load() ? TRUE : FALSE;
    pStats->cPending = m_PendingBuffers.Count();
}

// Inspection

LONG CMixerFilterMixingInputPin::SlotSize() {
    CAutoLock lock(&m_csQueue);
    return m_cbSlot;
}

bool CMixerFilterMixingInputPin::CopyPendingBuffer(int i, BYTE* pb, LONG cb) {
    CAutoLock lock(&m_csQueue);
    const BYTE* const pbEntry = m_PendingBuffers.At(i);
    if (!pbEntry || !pb) {
        return false;
    }
    const LONG cbCopy = cb < m_cbSlot ? cb : m_cbSlot;
    if (cbCopy > 0) {
        std::memcpy(pb, pbEntry, static_cast<size_t>(cbCopy));
    }
    return true;
}
