// The host kit's CPcmMixer reading its mixing inputs' formats from the
// filter's own pins, connected through the real pin procedures.
#include <gtest/gtest.h>

#include <vector>

#include "MixerGraph.h"
#include "korvo/pcm_mixer.h"
#include "testkit/MediaTypes.h"

namespace {

std::vector<BYTE> Samples16(const std::vector<int>& values) {
    std::vector<BYTE> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<BYTE>(v & 0xFF));
        bytes.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    }
    return bytes;
}

// What one mixing input adds to a cleared output of two stereo 16-bit frames.
std::vector<BYTE> MixedBy(CPcmMixer* pMixer, LONG iMixInput, std::vector<BYTE> data) {
    std::vector<BYTE> out(8, 0);
    pMixer->Reset();
    pMixer->MixBuffer(data.data(), static_cast<LONG>(data.size()), iMixInput, out.data(), nullptr,
                      static_cast<LONG>(out.size()));
    return out;
}

}  // namespace

TEST(PcmMixerOnFilter, ReadsEachMixingInputsFormatFromItsConnection) {
    CMixerGraph g;
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 1, 400)));
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(1, 44100, 16), {}));
    ASSERT_EQ(S_OK, g.ConnectMixSource(
                        2, MakeExtensibleType(2, 44100, 24, 24, KSDATAFORMAT_SUBTYPE_PCM), {}));
    // The filter takes another rate on a mixing input; the mixer does not.
    ASSERT_EQ(S_OK, g.ConnectMixSource(3, MakePcmType(2, 48000, 16), {}));

    const CMediaType mtOut = MakePcmType();
    CPcmMixer* pMixer = nullptr;
    ASSERT_EQ(S_OK,
              CPcmMixer::Create(reinterpret_cast<const WAVEFORMATEX*>(mtOut.Format()), &pMixer));
    const CMediaType mono = MakePcmType(1, 44100, 16);
    ASSERT_EQ(S_OK,
              pMixer->SetInputFormat(1, reinterpret_cast<const WAVEFORMATEX*>(mono.Format())));

    EXPECT_EQ(E_POINTER, pMixer->SetInputFormatsFromFilter(nullptr));
    EXPECT_EQ(E_INVALIDARG, pMixer->SetInputFormatsFromFilter(g.MixerFilter())) << "input 3's rate";

    // Input 0 is mono: each sample becomes a frame.
    EXPECT_EQ(MixedBy(pMixer, 0, Samples16({100, -200})), Samples16({100, 100, -200, -200}));
    // Input 1 is not connected: the output's format again.
    EXPECT_EQ(MixedBy(pMixer, 1, Samples16({1, 2, 3, 4})), Samples16({1, 2, 3, 4}));
    // Input 2 is 24-bit: its low byte goes.
    EXPECT_EQ(MixedBy(pMixer, 2, {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80, 0x11, 0x22, 0x33, 0, 0, 0}),
              Samples16({0x1234, -0x8000, 0x3322, 0}));
    // Input 3 was refused and keeps the output's format.
    EXPECT_EQ(MixedBy(pMixer, 3, Samples16({5, 6, 7, 8})), Samples16({5, 6, 7, 8}));
    pMixer->Release();
}
