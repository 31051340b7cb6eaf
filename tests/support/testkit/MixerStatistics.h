// The mixer's figures as a host reads them: through the filter's
// IKorvoAudioMixerStatistics, from its IUnknown. Shared by the gtest suites,
// the stress run and the fuzzers, so a failure to read them cannot be an
// assertion: it ends the program (a filter that does not answer its own
// interface is broken beyond any one check).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

namespace testkit_detail {

template <class Read>
void ReadMixerStatistics(IUnknown* pMixer, const char* pWhat, Read read) {
    IKorvoAudioMixerStatistics* pStatistics = NULL;
    HRESULT hr = pMixer ? pMixer->QueryInterface(IID_IKorvoAudioMixerStatistics,
                                                 reinterpret_cast<void**>(&pStatistics))
                        : E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = read(pStatistics);
        pStatistics->Release();
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "the mixer answered 0x%08lx for %s\n", static_cast<unsigned long>(hr),
                     pWhat);
        std::abort();
    }
}

}  // namespace testkit_detail

// Mixing input k's figures.
inline KORVO_MIXER_INPUT_STATISTICS MixInputStatistics(IUnknown* pMixer, LONG k) {
    KORVO_MIXER_INPUT_STATISTICS stats = {};
    stats.cbSize = sizeof(stats);
    testkit_detail::ReadMixerStatistics(
        pMixer, "GetInputStatistics",
        [&](IKorvoAudioMixerStatistics* p) { return p->GetInputStatistics(k, &stats); });
    return stats;
}

// The filter's own figures.
inline KORVO_MIXER_FILTER_STATISTICS MixerStatistics(IUnknown* pMixer) {
    KORVO_MIXER_FILTER_STATISTICS stats = {};
    stats.cbSize = sizeof(stats);
    testkit_detail::ReadMixerStatistics(
        pMixer, "GetFilterStatistics",
        [&](IKorvoAudioMixerStatistics* p) { return p->GetFilterStatistics(&stats); });
    return stats;
}

// Every buffer removed unread, whatever the cause.
inline LONGLONG DroppedBuffers(const KORVO_MIXER_INPUT_STATISTICS& stats) {
    return stats.cDroppedByFlush + stats.cDroppedByStop + stats.cDroppedByDisconnection +
           stats.cDroppedLate;
}
