// The stress run's bookkeeping: what each mixing input queued and what was
// handed to MixBuffer, checked against the pin's own totals and its pending
// buffers whenever nothing streams; and the check of each output sample.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dsbase/MediaType.h"
#include "platform/platform.h"
#include "testkit/TestSinkFilter.h"

// Faults found by any thread. Keeps the first kKept messages and counts all.
class CFaultLog {
public:
    static constexpr size_t kKept = 40;
    void Add(std::string message);
    size_t Count();
    std::vector<std::string> Messages();

private:
    std::mutex m_mutex;  // guards both below
    std::vector<std::string> m_messages;
    size_t m_cFaults = 0;
};

// A mixing input's own lifetime totals (its inspection counters).
struct CPinTotals {
    LONG cQueued = 0;
    LONG cMixed = 0;
    LONG cDiscarded = 0;
    LONG cDropped = 0;
};

// One mixing input's buffers during one filter's life. Every queued buffer
// must, by the end, have been handed to MixBuffer, discarded by a copy-path
// pass or dropped by a flush or a stop, exactly once and in queued order, or
// be still pending.
//
// Threads: RecordQueued on that input's source thread, RecordMixed on the
// main input's streaming thread, Check while nothing streams; a mutex covers
// all three.
class CInputLedger {
public:
    explicit CInputLedger(int input) : m_input(input) {}

    // A sample that the pin queued; seqs of one source only increase.
    void RecordQueued(uint32_t seq);
    // A buffer that MixBuffer was handed.
    void RecordMixed(uint32_t seq);

    // Checks what was recorded since the last Check against the pin's totals
    // and its pending buffers (oldest first). Faults go to *pFaults, prefixed
    // with where. The queue is FIFO, so the removed buffers are the oldest
    // queued ones: the mixed ones among them must appear in queued order,
    // each once, and the rest of them are the discarded and dropped ones.
    void Check(const CPinTotals& totals, const std::vector<uint32_t>& pending,
               const std::string& where, CFaultLog* pFaults);

    size_t QueuedCount();
    size_t MixedCount();

private:
    const int m_input;
    std::mutex m_mutex;  // guards everything below
    std::vector<uint32_t> m_queued;
    std::vector<uint32_t> m_mixed;
    // Queued entries before this index are accounted for as removed.
    size_t m_iRemoved = 0;
    // Mixed entries before this index have been matched.
    size_t m_iMixedChecked = 0;
};

// The order across one filter's outputs: the last main seq, and per mixing
// input the last seq a marker named.
struct COutputTrack {
    bool bAny = false;
    uint32_t lastMainSeq = 0;
    std::vector<int64_t> lastMarkerSeq = std::vector<int64_t>(9, -1);
};

// One output sample: it carries its main sample's times, media times, length
// and type; its bytes are either the main sample's (copy path) or, on a
// zeroed buffer, the markers of one checking callback (callback path); main
// seqs and each input's marker seqs only increase.
void CheckOutputSample(const CReceivedSample& sample, const CMediaType& mainType,
                       COutputTrack* pTrack, const std::string& where, CFaultLog* pFaults);
