// CMixPinList: the filter's list of mixing inputs. It only grows at its end,
// and an entry never moves once published, so that the mixing pass and the
// type list can read it without a lock while another thread appends.
#pragma once

#include <atomic>

#include "platform/platform.h"

class CMixerFilterMixingInputPin;

// Storage: a fixed directory of chunks whose sizes double (16, 32, 64, ...);
// a chunk, once allocated, stays where it is until the list is destroyed.
//
// Threads: Count and At from any thread, without a lock. Append and PopBack
// from one thread at a time (the owner serialises them); an entry is written
// before the count that makes it visible is published.
class CMixPinList {
public:
    CMixPinList() = default;
    // Frees the chunks; the pins themselves belong to the filter, which takes
    // them all off with PopBack first.
    ~CMixPinList();
    CMixPinList(const CMixPinList&) = delete;
    CMixPinList& operator=(const CMixPinList&) = delete;

    // Number of published entries.
    int Count() const { return m_cEntries.load(std::memory_order_acquire); }
    // Entry k, for 0 <= k < Count(); NULL otherwise.
    CMixerFilterMixingInputPin* At(int k) const;
    // Appends pPin as entry Count(). False (nothing changed) when its chunk
    // cannot be allocated or the list is full.
    bool Append(CMixerFilterMixingInputPin* pPin);
    // Takes the last entry off the list and answers it (NULL when empty). Only
    // while no other thread reads the list.
    CMixerFilterMixingInputPin* PopBack();

private:
    static constexpr int kFirstChunk = 16;
    // 2^26 - 1 chunks of the first size: far beyond any pin count GetPin can
    // reach in practice, and small enough that no index arithmetic overflows.
    static constexpr int kChunks = 26;

    // The chunk holding entry k and k's index in it.
    static void Locate(int k, int* piChunk, int* piEntry);
    static int ChunkSize(int iChunk) { return kFirstChunk << iChunk; }

    using Entry = std::atomic<CMixerFilterMixingInputPin*>;
    std::atomic<Entry*> m_apChunks[kChunks] = {};
    std::atomic<int> m_cEntries{0};
};
