// CMixerFilterMixingInputPin: an extra input of the mixer filter. It follows
// the main input's format, copies each accepted sample into one slot of a
// two-slot ring and queues the slot for the mixing pass, holding its sender
// back while both slots wait.
#pragma once

#include <atomic>
#include <memory>

#include "dsbase/CritSec.h"
#include "dsbase/TransformInputPin.h"
#include "korvo/korvo_mixer.h"
#include "mixpin/MixInputCounters.h"
#include "mixpin/PendingBuffers.h"
#include "platform/platform.h"

class CKorvoAudioMixerFilter;

// Threads: Receive and EndOfStream run on the upstream filter's streaming
// thread; connection, flushing and state changes on application threads
// (under the filter's m_csFilter, the pin's lock); the mixing pass side on the
// main input's streaming thread.
//
// Locks: m_csPinReceive (the whole of Receive and EndOfStream) and m_csQueue
// (the ring and the pending FIFO; the one lock shared with the mixing pass).
// The order in which they nest with each other and the filter's, and which
// locks the pin's streaming thread never takes: docs/design.md.
class CMixerFilterMixingInputPin : public CTransformInputPin {
public:
    // All four go unchanged to CTransformInputPin; the pin's own part cannot
    // fail. pFilter owns the pin and outlives it.
    CMixerFilterMixingInputPin(LPCWSTR pObjectName, CKorvoAudioMixerFilter* pFilter, HRESULT* phr,
                               LPCWSTR pName);
    // Only the filter destroys a mixing input, when it is destroyed itself.
    ~CMixerFilterMixingInputPin() override;

    // IMemInputPin
    // Waits while two buffers are pending (until the pass takes one, or a
    // stop, end-of-stream or flush on this pin), then the base checks, whose
    // refusal is answered as it is; then copies the data into the free slot
    // and queues it. S_OK also when the sample is dropped because the filter
    // is stopping or the sample has no buffer; S_FALSE when a flush began
    // before it could be queued. E_INVALIDARG for an actual
    // length below 0 or above GetSize, E_OUTOFMEMORY when the ring cannot be
    // allocated; nothing is queued then.
    STDMETHODIMP Receive(IMediaSample* pSample) override;

    // IPin
    // Records end-of-stream (until a flush, a stop or a disconnection starts
    // the stream over) and goes no further: S_OK. S_FALSE, and nothing
    // recorded, while this pin is flushing. A Receive waiting for room on
    // another thread ends first.
    STDMETHODIMP EndOfStream() override;
    // This pin's name: every pin of the filter has its own id.
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    // A mixing stream's flush and new segment are its own: none goes
    // downstream. Under m_csFilter, VFW_E_NOT_CONNECTED unless this pin and
    // the filter's output are connected. BeginFlush raises flushing, then
    // drops the pending buffers (waiting for a MixBuffer call on them to
    // return); EndFlush drops them once more (none that raced the flush
    // survives it), clears end-of-stream, then flushing and the runtime
    // error.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // Recorded in the pin; S_OK.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // CBasePin
    // S_OK for the main input's major type, subtype and format type (with a
    // wave format block of at least 16 bytes, any tag, with channels, a rate
    // and nBlockAlign of one container sample per channel); E_FAIL otherwise
    // and while the main input is unconnected. With the filter's strict
    // format, only the main input's exact type (format block included):
    // VFW_E_TYPE_NOT_ACCEPTED for any other.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // The filter's type list, unchanged; with the strict format only its
    // first entry, the main input's type.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // Counts the pin in the filter and takes the connection type's silence
    // for padding; S_OK.
    HRESULT CompleteConnect(IPin* pReceivePin) override KORVO_REQUIRES(m_pLock);
    // S_FALSE when no type is set. Otherwise uncounts a counted pin, forgets
    // the stream (pending buffers, slot size, end-of-stream: the next
    // connection's first sample sizes the ring again), resets the major type
    // and subtype of m_mt and gives up the allocator (whose failing decommit
    // is answered).
    HRESULT BreakConnect() override KORVO_REQUIRES(m_pLock);
    // Nothing: a stop leaves the allocator, flushing and runtime error alone.
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock);

    // Mixing pass side: main input's streaming thread, under the filter's
    // m_csMix. Each takes m_csQueue for its own duration only.
    // Hands the oldest pending buffer to pCallback->MixBuffer and removes it;
    // false (nothing called) when none is pending. The buffer is stable for
    // the call: the ring is not written while m_csQueue is held. With
    // bCatchUp, an input that was skipped as late and has two buffers
    // pending drops the older one first (counted), so that it is one buffer
    // behind again.
    bool MixOldestBuffer(IMixBufferCallback* pCallback, LONG iMixInput, BYTE* pbOutput,
                         BYTE* pbWaveFormat, LONG cbOutput, bool bCatchUp);
    // Removes the oldest pending buffer unread; false when none is pending.
    bool DiscardOldestBuffer();
    // This pass skipped the input: it had no buffer when the wait limit was
    // reached.
    void SkipAsLate();
    // This pass begins to wait for the input, at rtStart (MonotonicTimeNow).
    void BeginWait(REFERENCE_TIME rtStart);
    // The wait that BeginWait began has ended, after rtWaited.
    void EndWait(REFERENCE_TIME rtWaited);

    // Why pending buffers were dropped unread.
    enum class DropCause { kFlush, kStop, kDisconnection };
    // The stream starts over: drops every pending buffer unread and clears
    // end-of-stream, under m_csQueue. Called by the filter when it stops and
    // when it leaves State_Stopped (kStop), and by EndFlush (kFlush).
    void StartOver(DropCause cause);

    // No lock; any thread.
    bool IsEndOfStream() const { return m_bEndOfStream.load(); }
    // True while this pin is counted in the filter's m_cConnectedMixPins.
    bool IsCounted() const { return m_bCounted.load(); }
    // The input's figures: the sums since its creation and the maxima of
    // epoch lEpoch, with what holds now (counted, end-of-stream, pending, the
    // pass's wait for it at rtNow). Takes no lock: it reads only atomics, the
    // counters and the pending queue's count. *pStats's cbSize is left alone.
    void ReadStatistics(LONG lEpoch, REFERENCE_TIME rtNow,
                        KORVO_MIXER_INPUT_STATISTICS* pStats) const KORVO_NO_THREAD_SAFETY_ANALYSIS;

    // Inspection, for tests; under m_csQueue.
    LONG SlotSize();
    // Copy of pending buffer i (0 the oldest), m_cbSlot bytes, into pb
    // (cb bytes at most); false when there is no such entry.
    bool CopyPendingBuffer(int i, BYTE* pb, LONG cb);

private:
    // Polls until fewer than two buffers are pending, the filter stops, this
    // pin sees end-of-stream or starts flushing; a wait is counted as a hold.
    void WaitForRoom();
    // Drops every pending buffer unread, counted under cause, and forgets
    // that the input was late.
    void DropPendingBuffers(DropCause cause) KORVO_REQUIRES(m_csQueue);
    // Copies lActual bytes at pbData (cut to the slot size) into the free
    // slot, the rest of the slot silence, queues it, advances m_iRingSlot and
    // updates m_bRoomKnown; the connection's first sample sizes the ring
    // (E_OUTOFMEMORY, nothing changed, if it cannot be allocated). With room.
    HRESULT QueueSample(const BYTE* pbData, LONG lActual) KORVO_REQUIRES(m_csQueue, m_csPinReceive);
    // Slots of cbSlot bytes. The storage outlives connections and is
    // allocated anew only when it must grow; E_OUTOFMEMORY (nothing changed)
    // when it cannot be.
    HRESULT SizeRing(LONG cbSlot) KORVO_REQUIRES(m_csQueue);
    // Drops the pending buffers (counted as dropped by the disconnection),
    // the slot size and end-of-stream. Takes m_csQueue.
    void ForgetStream();

    CKorvoAudioMixerFilter* const m_pMixerFilter;  // the owner, not AddRef'd
    // Held for the whole of Receive and EndOfStream.
    CCritSec m_csPinReceive;
    // True when the last append left a slot free, so that the next Receive
    // need not look: only Receive appends and the pass only removes.
    bool m_bRoomKnown KORVO_GUARDED_BY(m_csPinReceive) = false;
    // Set by EndOfStream, cleared when the stream starts over (EndFlush, the
    // filter's stop, a disconnection); all under m_csQueue. Read without a
    // lock.
    std::atomic<bool> m_bEndOfStream{false};
    // Slots waiting for the mixing pass, oldest first.
    CPendingBuffers m_PendingBuffers KORVO_GUARDED_BY(m_csQueue);
    // Two slots of m_cbSlot bytes at its start, allocated with the first
    // queued sample, replaced only by a larger one, freed by the destructor;
    // m_cbRing bytes long.
    std::unique_ptr<BYTE[]> m_pRing KORVO_GUARDED_BY(m_csQueue);
    size_t m_cbRing KORVO_GUARDED_BY(m_csQueue) = 0;
    // The slot the next queued sample fills (0 or 1).
    LONG m_iRingSlot KORVO_GUARDED_BY(m_csQueue) = 0;
    // Size of each slot, fixed by the connection's first queued sample
    // (m_bSlotSized from then until the pin is disconnected).
    LONG m_cbSlot KORVO_GUARDED_BY(m_csQueue) = 0;
    bool m_bSlotSized KORVO_GUARDED_BY(m_csQueue) = false;
    // What a short sample is padded with: the silence of this connection's
    // type. Set by CompleteConnect.
    BYTE m_bySilence KORVO_GUARDED_BY(m_csQueue) = 0;
    // Set when a pass skipped the input as late, cleared when a pass caught
    // it up or its stream started over.
    bool m_bLate KORVO_GUARDED_BY(m_csQueue) = false;
    CCritSec m_csQueue;
    // The statistics; each group says which thread writes it.
    CMixInputCounters m_counters;
    // Set by CompleteConnect when the pin counts itself, cleared by
    // BreakConnect when it uncounts itself; written under m_csFilter, read by
    // the mixing pass without a lock.
    std::atomic<bool> m_bCounted{false};
};
