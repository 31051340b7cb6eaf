#include "host/pcm/ExactSum.h"

#include <cstring>
#include <new>

namespace korvo::pcm {

namespace {

constexpr uint8_t kSilence8 = 0x80;

}  // namespace

bool CExactSum::Reserve(int cbSample, size_t cSamples) {
    const size_t cRoom = UsesSum64(cbSample) ? m_cSum64 : m_cSum32;
    return cSamples <= cRoom || Grow(cbSample, cSamples, /*bKeep=*/false);
}

bool CExactSum::Grow(int cbSample, size_t cSamples, bool bKeep) {
    // Value-initialised: every sum not copied is 0.
    const size_t cKeep = bKeep ? m_cSumsDirty : 0;
    if (UsesSum64(cbSample)) {
        std::unique_ptr<int64_t[]> p(new (std::nothrow) int64_t[cSamples]());
        if (!p) {
            return false;
        }
        if (cKeep != 0) {
            std::memcpy(p.get(), m_pSum64.get(), cKeep * sizeof(int64_t));
        }
        m_pSum64 = std::move(p);
        m_cSum64 = cSamples;
    } else {
        // A cache line's alignment: the vector stores of the wide path
        // would otherwise cross lines every other store.
        constexpr size_t kLine = 64 / sizeof(int32_t);
        if (cSamples > SIZE_MAX / sizeof(int32_t) - kLine) {
            return false;
        }
        std::unique_ptr<int32_t[]> p(new (std::nothrow) int32_t[cSamples + kLine]());
        if (!p) {
            return false;
        }
        const size_t iFirst =
            (kLine - reinterpret_cast<uintptr_t>(p.get()) / sizeof(int32_t) % kLine) % kLine;
        if (cKeep != 0) {
            std::memcpy(p.get() + iFirst, m_pSum32, cKeep * sizeof(int32_t));
        }
        m_pSum32Storage = std::move(p);
        m_pSum32 = m_pSum32Storage.get() + iFirst;
        m_cSum32 = cSamples;
    }
    if (UsesSum64(cbSample) == UsesSum64(m_layout.cbSample)) {
        // The storage of the pass's own width was replaced.
        m_cSumsDirty = cKeep;
    }
    if (m_layout.cbSample != 0) {
        // A pass is under way (or starting, which sets the view again): its
        // view follows the storage, also where the pass began with none.
        m_sum = UsesSum64(m_layout.cbSample) ? SumView{nullptr, m_pSum64.get()}
                                             : SumView{m_pSum32, nullptr};
    }
    return true;
}

bool CExactSum::BeginCall(int32_t iMixInput, const uint8_t* pbOutput, size_t cbOutput,
                          const PcmLayout& layout, size_t cSamples, bool* pbNewPass) {
    const bool bNewPass =
        iMixInput <= m_iLastInput || pbOutput != m_pbLastOutput || cbOutput != m_cbLastOutput ||
        !layout.SameSamples(m_layout) ||
        (m_bWitness && (m_ibWitness >= cbOutput || pbOutput[m_ibWitness] != m_byWitness));
    const bool bSum64 = UsesSum64(layout.cbSample);
    const size_t cRoom = bSum64 ? m_cSum64 : m_cSum32;
    // Only a wide pass that goes on has sums to keep.
    const bool bKeep = !bNewPass && m_bWide;
    if (cSamples > cRoom && !Grow(layout.cbSample, cSamples, bKeep)) {
        return false;
    }
    if (bNewPass) {
        if (m_cSumsDirty != 0 && (m_sum.p64 != nullptr) != bSum64) {
            // The sums of the other width go back to 0 in their own storage.
            ClearSum(m_layout.cbSample, m_sum, m_cSumsDirty);
            m_cSumsDirty = 0;
        }
        m_layout = layout;
        m_sum = bSum64 ? SumView{nullptr, m_pSum64.get()} : SumView{m_pSum32, nullptr};
        m_bWide = layout.cbSample != 2;
    }
    *pbNewPass = bNewPass;
    return true;
}

void CExactSum::Widen(const uint8_t* pbOutput, size_t iDone, size_t cSamplesCall, bool bNewPass,
                      bool bKeepCall) {
    // Before a new pass's first call the output holds nothing of the pass
    // past what this call did; otherwise it holds the pass's sums wherever
    // the pass or this call reaches (0 where neither has yet).
    const size_t cExact =
        bNewPass ? iDone : (m_cSamplesPass > cSamplesCall ? m_cSamplesPass : cSamplesCall);
    if (bKeepCall && !bNewPass) {
        WidenIntoSum16(pbOutput, m_sum.p32, iDone);
        WidenIntoSum16(pbOutput + 2 * cSamplesCall, m_sum.p32 + cSamplesCall,
                       cExact - cSamplesCall);
    } else {
        WidenIntoSum16(pbOutput, m_sum.p32, cExact);
    }
    if (m_cSumsDirty > cExact) {
        ClearSum(2, m_sum.At(cExact), m_cSumsDirty - cExact);
    }
    m_cSumsDirty = cExact;
    m_bWide = true;
}

uint64_t CExactSum::EndCall(int32_t iMixInput, uint8_t* pbOutput, size_t cbOutput, size_t cSamples,
                            bool bNewPass, size_t cSaturatedHere) {
    const int cbSample = m_layout.cbSample;
    if (bNewPass) {
        if (m_bWide && m_cSumsDirty > cSamples) {
            ClearSum(cbSample, m_sum.At(cSamples), m_cSumsDirty - cSamples);
            m_cSumsDirty = cSamples;
        }
        m_cSamplesPass = cSamples;
        if (cbSample == 1 && cSamples < cbOutput) {
            std::memset(pbOutput + cSamples, kSilence8, cbOutput - cSamples);
        }
    }
    uint64_t cSaturated = cSaturatedHere;
    if (cSamples < m_cSamplesPass) {
        // Samples that earlier calls of the pass wrote and this one did not;
        // a clean pass has none saturated.
        if (m_bWide) {
            cSaturated += CountSaturated(cbSample, m_sum.At(cSamples), m_cSamplesPass - cSamples);
        }
    } else {
        m_cSamplesPass = cSamples;
    }
    if (m_bWide && m_cSumsDirty < m_cSamplesPass) {
        m_cSumsDirty = m_cSamplesPass;
    }
    m_iLastInput = iMixInput;
    m_pbLastOutput = pbOutput;
    m_cbLastOutput = cbOutput;
    FindWitness(pbOutput, cbOutput);
    return cSaturated;
}

void CExactSum::FindWitness(const uint8_t* pbOutput, size_t cbOutput) {
    const size_t cbWritten = m_cSamplesPass * static_cast<size_t>(m_layout.cbSample);
    if (m_bWitness && m_ibWitness < cbWritten && pbOutput[m_ibWitness] != 0) {
        m_byWitness = pbOutput[m_ibWitness];
        return;
    }
    // Eight bytes at a time: a silent pass reads its whole output here.
    size_t i = 0;
    for (; i + 8 <= cbWritten; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, pbOutput + i, sizeof(word));
        if (word != 0) {
            break;
        }
    }
    for (; i < cbWritten && pbOutput[i] == 0; ++i) {
    }
    if (i == cbWritten && m_layout.cbSample == 1 && cbWritten < cbOutput) {
        // Past the written samples, 8-bit output holds the pass's silence.
        i = cbWritten;
    } else if (i == cbWritten) {
        m_bWitness = false;
        return;
    }
    m_bWitness = true;
    m_ibWitness = i;
    m_byWitness = pbOutput[i];
}

void CExactSum::Forget() {
    m_iLastInput = INT32_MAX;
    m_pbLastOutput = nullptr;
    m_bWitness = false;
}

}  // namespace korvo::pcm
