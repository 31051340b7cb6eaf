/*
 * Keeps the sequence numbers that each mixing input queued and mixed, and holds them against the
 * pin's counters and pending buffers. Source and streaming threads append under the ledger's lock;
 * Check then splits the queued list into removed and pending parts and matches the mixed numbers
 * within the removed part. CheckOutputSample works from the other end, deriving the main sample's
 * number from the start time and testing everything else against it. Both report to a CFaultLog
 * and go on where they can, so one run may yield several faults.
 */
#include "StressLedger.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "StressPattern.h"

void CFaultLog::Add(std::string message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_cFaults;
    // Later messages are dropped but still counted, which bounds the log when one fault repeats
    // endlessly.
    if (m_messages.size() < kKept) {
        m_messages.push_back(std::move(message));
    }
}

size_t CFaultLog::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cFaults;
}

std::vector<std::string> CFaultLog::Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

void CInputLedger::RecordQueued(uint32_t seq) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued.push_back(seq);
}

void CInputLedger::RecordMixed(uint32_t seq) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mixed.push_back(seq);
}

size_t CInputLedger::QueuedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued.size();
}

size_t CInputLedger::MixedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mixed.size();
}

void CInputLedger::Check(const CPinTotals& totals, const std::vector<uint32_t>& pending,
                         const std::string& where, CFaultLog* pFaults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Add takes the log's lock while the ledger's is held. The log never calls back into a ledger,
    // so the two cannot deadlock.
    auto fault = [&](const std::string& what) {
        std::ostringstream text;
        text << where << ", mixing input " << m_input << ": " << what;
        pFaults->Add(text.str());
    };
    if (static_cast<size_t>(totals.cQueued) != m_queued.size()) {
        fault("the pin queued " + std::to_string(totals.cQueued) + " samples, its source saw " +
              std::to_string(m_queued.size()) + " queued");
    }
    if (static_cast<size_t>(totals.cMixed) != m_mixed.size()) {
        fault("the pin handed " + std::to_string(totals.cMixed) +
              " buffers to MixBuffer, the callbacks were handed " + std::to_string(m_mixed.size()));
    }
    if (pending.size() > 2) {
        fault(std::to_string(pending.size()) + " buffers pending");
    }
    // The unsigned subtraction below would wrap around. Returning here leaves both indices alone,
    // so the next Check covers the same stretch again.
    if (pending.size() > m_queued.size()) {
        fault("more buffers pending than were ever queued");
        return;
    }
    // With 10 queued and 2 pending, 8 were removed, and the pending ones must be entries 8 and 9
    // of the queued list.
    const size_t cRemoved = m_queued.size() - pending.size();
    // The removed part can only grow from one Check to the next.
    if (cRemoved < m_iRemoved) {
        fault("buffers that were taken are pending again");
        return;
    }
    // Pending: the newest queued buffers, oldest first.
    for (size_t j = 0; j < pending.size(); ++j) {
        if (pending[j] != m_queued[cRemoved + j]) {
            fault("pending buffer " + std::to_string(j) + " is sample " +
                  std::to_string(pending[j]) + ", expected sample " +
                  std::to_string(m_queued[cRemoved + j]));
        }
    }
    // Mixed since the last check: in order among the removed ones, once each.
    size_t iNext = m_iRemoved;
    const auto removedEnd = m_queued.begin() + static_cast<std::ptrdiff_t>(cRemoved);
    // Each match moves iNext past the entry found, which enforces order and single use. With
    // samples 0 to 5 queued, entries 2 to 4 newly removed and 2 and 4 mixed, iNext goes from 2 to
    // 3 and then to 5; the skipped sample 3 has to be accounted for by the totals below.
    for (size_t i = m_iMixedChecked; i < m_mixed.size(); ++i) {
        const uint32_t seq = m_mixed[i];
        const auto from = m_queued.begin() + static_cast<std::ptrdiff_t>(iNext);
        // The binary search relies on the queued numbers being in increasing order.
        const auto it = std::lower_bound(from, removedEnd, seq);
        if (it != removedEnd && *it == seq) {
            iNext = static_cast<size_t>(it - m_queued.begin()) + 1;
            continue;
        }
        // No match ahead: the rest only sorts out which fault it is. The part before iNext holds
        // samples already matched or passed over. iNext stays put, so one bad entry does not upset
        // the matching of those after it.
        const auto before = std::lower_bound(m_queued.begin(), from, seq);
        if (before != from && *before == seq) {
            fault("sample " + std::to_string(seq) + " handed to MixBuffer twice or out of order");
        } else if (std::find(pending.begin(), pending.end(), seq) != pending.end()) {
            fault("sample " + std::to_string(seq) + " handed to MixBuffer and still pending");
        } else {
            fault("sample " + std::to_string(seq) + " handed to MixBuffer but never queued");
        }
    }
    // What was removed without being mixed was discarded or dropped, and
    // nothing else.
    const LONG cUnmixed = static_cast<LONG>(cRemoved) - static_cast<LONG>(m_mixed.size());
    if (cUnmixed != totals.cDiscarded + totals.cDropped) {
        fault(std::to_string(cRemoved) + " buffers left the queue, " +
              std::to_string(m_mixed.size()) + " through MixBuffer, so " +
              std::to_string(cUnmixed) +
              " should have been discarded or dropped, but the pin discarded " +
              std::to_string(totals.cDiscarded) + " and dropped " +
              std::to_string(totals.cDropped) + " (lost or repeated buffers)");
    }
    // Moves on even after mismatches, so the next Check does not match the same entries again.
    m_iRemoved = cRemoved;
    m_iMixedChecked = m_mixed.size();
}

// Takes no lock on *pTrack, so calls that share a track must not overlap.
void CheckOutputSample(const CReceivedSample& sample, const CMediaType& mainType,
                       COutputTrack* pTrack, const std::string& where, CFaultLog* pFaults) {
    auto fault = [&](const std::string& what) { pFaults->Add(where + ", output sample: " + what); };
    // A start time of three durations means main sample 3. Any other kind of start names no main
    // sample, and nothing below could be compared.
    if (sample.hrTime != S_OK || sample.tStart < 0 || sample.tStart % kMainDuration != 0) {
        fault("times not those of a main sample");
        return;
    }
    const uint32_t seq = static_cast<uint32_t>(sample.tStart / kMainDuration);
    const std::string which = "main sample " + std::to_string(seq);
    // Gaps are accepted; only a repeat or a step back is a fault.
    if (pTrack->bAny && seq <= pTrack->lastMainSeq) {
        fault(which + " after main sample " + std::to_string(pTrack->lastMainSeq));
    }
    pTrack->bAny = true;
    pTrack->lastMainSeq = seq;
    if (sample.tStop != sample.tStart + kMainDuration) {
        fault(which + ": stop time " + std::to_string(sample.tStop));
    }
    if (sample.hrMediaTime != S_OK || sample.tMediaStart != MainMediaStart(seq) ||
        sample.tMediaStop != MainMediaStart(seq) + MainLength(seq)) {
        fault(which + ": media times not the main sample's");
    }
    if (sample.lActual != MainLength(seq) ||
        sample.data.size() != static_cast<size_t>(MainLength(seq))) {
        fault(which + ": length " + std::to_string(sample.lActual) + ", the main sample's is " +
              std::to_string(MainLength(seq)));
        // The byte checks below need the right length, so they are skipped.
        return;
    }
    const bool bTyped = seq % kMainTypeEvery == 0;
    // The first comparison settles that a type is present whenever one is due, so the dereference
    // never meets an empty optional.
    if (bTyped != sample.mediaType.has_value() || (bTyped && !(*sample.mediaType == mainType))) {
        fault(which + ": media type not the main sample's");
    }
    if (sample.data == MainBytes(seq)) {
        return;  // the copy path
    }
    // The callback path: markers of one callback on zeros.
    const size_t cbMarkers = static_cast<size_t>(kMarkerBytes) * 9;
    // Zero stands for no marker seen yet; the first marker found sets the tag that the others must
    // share.
    BYTE tag = 0;
    for (int input = 0; input < 9; ++input) {
        const BYTE* const pb = sample.data.data() + kMarkerBytes * input;
        // An input that the callback did not mix leaves its slot zero, and its last number stays
        // as it was.
        if (std::all_of(pb, pb + kMarkerBytes, [](BYTE b) { return b == 0; })) {
            continue;
        }
        BYTE markerTag = 0;
        uint32_t markerSeq = 0;
        if (!ReadMarker(sample.data.data(), input, &markerTag, &markerSeq)) {
            fault(which + ": neither the main data nor callback markers at input " +
                  std::to_string(input));
            return;
        }
        if (tag && markerTag != tag) {
            fault(which + ": two callbacks wrote into one output sample");
        }
        tag = markerTag;
        // Kept as a signed 64-bit value starting at -1, so that sample 0 counts as newer than
        // none.
        int64_t& last = pTrack->lastMarkerSeq[static_cast<size_t>(input)];
        if (static_cast<int64_t>(markerSeq) <= last) {
            fault(which + ": input " + std::to_string(input) + " mixed sample " +
                  std::to_string(markerSeq) + " after sample " + std::to_string(last));
        }
        last = markerSeq;
    }
    if (!std::all_of(sample.data.begin() + static_cast<std::ptrdiff_t>(cbMarkers),
                     sample.data.end(), [](BYTE b) { return b == 0; })) {
        fault(which + ": bytes past the markers are not zero");
    }
}
