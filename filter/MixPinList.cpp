/*
 * Maps a flat index onto lazily allocated chunks, with Locate shared by At, Append and PopBack.
 * Append fills the slot before raising the count, and At checks the count before touching the
 * slot, so an index it accepts already has its chunk. PopBack lowers the count but keeps the
 * chunk, which a later Append reuses.
 */
#include "filter/MixPinList.h"

#include <new>

CMixPinList::~CMixPinList() {
    // Chunks never allocated are still null, which delete[] ignores.
    for (std::atomic<Entry*>& chunk : m_apChunks) {
        delete[] chunk.load(std::memory_order_relaxed);
    }
}

void CMixPinList::Locate(int k, int* piChunk, int* piEntry) {
    // Chunk c starts at kFirstChunk * (2^c - 1). An index past the last chunk
    // answers kChunks.
    int iChunk = 0;
    int iStart = 0;
    // For k = 50, chunks 0 and 1 (16 and 32 entries) are skipped, iStart reaches 48, and the
    // answer is chunk 2, entry 2. Testing iChunk first keeps ChunkSize within the directory.
    while (iChunk < kChunks && k - iStart >= ChunkSize(iChunk)) {
        iStart += ChunkSize(iChunk);
        ++iChunk;
    }
    *piChunk = iChunk;
    *piEntry = k - iStart;
}

CMixerFilterMixingInputPin* CMixPinList::At(int k) const {
    if (k < 0 || k >= Count()) {
        return nullptr;
    }
    // The pass asks for every entry of every step; the usual ones need no
    // search for their chunk.
    if (k < kFirstChunk) {
        return m_apChunks[0].load(std::memory_order_acquire)[k].load(std::memory_order_acquire);
    }
    int iChunk = 0;
    int iEntry = 0;
    Locate(k, &iChunk, &iEntry);
    return m_apChunks[iChunk].load(std::memory_order_acquire)[iEntry].load(
        std::memory_order_acquire);
}

bool CMixPinList::Append(CMixerFilterMixingInputPin* pPin) {
    // Relaxed suffices because the owner serialises the calls that change the count.
    const int k = m_cEntries.load(std::memory_order_relaxed);
    int iChunk = 0;
    int iEntry = 0;
    Locate(k, &iChunk, &iEntry);
    if (iChunk >= kChunks) {
        return false;
    }
    Entry* pChunk = m_apChunks[iChunk].load(std::memory_order_relaxed);
    if (!pChunk) {
        pChunk = new (std::nothrow) Entry[ChunkSize(iChunk)];
        if (!pChunk) {
            return false;
        }
        for (int i = 0; i < ChunkSize(iChunk); ++i) {
            pChunk[i].store(nullptr, std::memory_order_relaxed);
        }
        m_apChunks[iChunk].store(pChunk, std::memory_order_release);
    }
    pChunk[iEntry].store(pPin, std::memory_order_release);
    // Publishing the count last makes the entry and its chunk visible together.
    m_cEntries.store(k + 1, std::memory_order_release);
    return true;
}

CMixerFilterMixingInputPin* CMixPinList::PopBack() {
    const int k = m_cEntries.load(std::memory_order_relaxed) - 1;
    if (k < 0) {
        return nullptr;
    }
    // Read before the count drops, since At answers null for k >= Count().
    CMixerFilterMixingInputPin* const pPin = At(k);
    int iChunk = 0;
    int iEntry = 0;
    Locate(k, &iChunk, &iEntry);
    m_apChunks[iChunk].load(std::memory_order_relaxed)[iEntry].store(nullptr,
                                                                     std::memory_order_relaxed);
    m_cEntries.store(k, std::memory_order_release);
    return pPin;
}
