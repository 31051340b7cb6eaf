/*
 * Runs CPcmMixer through creation, mixing, per-input controls, clip counting and peak metering,
 * and compares output bytes, result codes and counters with values worked out beside it. Several
 * sequential-mode tests get their expected bytes from ExpectedMix, which applies the scalar kernel
 * to a copy of the output; others compute them by hand or list them. A gain or mute changed after
 * an input was mixed ramps across its next buffer, so reusing a mixer at a new steady gain takes a
 * Reset between the setting and the mix. Two tests run a mixing thread against one that changes
 * settings or resets the clip counter, and wait for both through Finishes.
 */
#include "korvo/pcm_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "PcmTestData.h"
#include "host/pcm/PcmGain.h"
#include "host/pcm/PcmKernels.h"

namespace pcm = korvo::pcm;

using korvo_test::Bytes;
using korvo_test::CreateMixer;
using korvo_test::kFormatFloat;
using korvo_test::MakeFormat;
using korvo_test::Mix;
using korvo_test::MixerPtr;

namespace {

// The limit for one wait, not for a whole test: a test that waits for two workers can take twice
// as long before it reports.
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr CPcmMixer::Mode kSequential = CPcmMixer::Mode::kSequential;
constexpr CPcmMixer::Mode kExactSum = CPcmMixer::Mode::kExactSum;

// MixBuffer takes the call's format as a byte pointer. This only reinterprets the caller's
// structure, which therefore has to outlive the call.
BYTE* FormatBytes(WAVEFORMATEX* pwfx) {
    return reinterpret_cast<BYTE*>(pwfx);
}

// What a sequential MixBuffer must leave in the output at a steady gain: the
// reference kernel applied to the whole frames of the shorter buffer, every
// other byte unchanged, after an all-zero 8-bit buffer became silence.
Bytes ExpectedMix(const Bytes& mix, Bytes out, int cbSample, int cChannels, pcm::PcmGain gain,
                  size_t* pcClipped) {
    // Zero is the negative limit of unsigned 8-bit audio and 0x80 is its silence. The test looks
    // at the whole output, including bytes past the mixed frames, and has to run before the kernel
    // writes anything. An empty buffer passes it too, but then there is nothing to fill.
    if (cbSample == 1 && std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; })) {
        std::fill(out.begin(), out.end(), uint8_t{0x80});
    }
    // The division drops a partial frame at the end. With 16-bit stereo, 148 mixing bytes and 77
    // output bytes give 77 / 4 = 19 frames, so the last output byte stays as it was.
    const size_t cFrames = std::min(mix.size(), out.size()) / (cbSample * cChannels);
    *pcClipped = pcm::MixSamplesScalar(cbSample, mix.data(), out.data(), cFrames * cChannels, gain);
    // The output came in by value, so the caller's buffer is still untouched and can be handed to
    // the mixer afterwards.
    return out;
}

// Waits for a worker with a deadline, so that a hang fails the test.
bool Finishes(std::future<void>& worker) {
    // A deferred task would report deferred, not ready, so workers have to be started with
    // std::launch::async for this wait to mean anything.
    return worker.wait_for(kDeadline) == std::future_status::ready;
}

}  // namespace

// A refused Create has to do two things: return the right error and store null through the out
// pointer, so that a caller who ignores the result does not go on with a stale pointer.
TEST(PcmMixer, CreateRefusesUnusableFormatsAndNullOutPointer) {
    WAVEFORMATEX good = MakeFormat(16, 2);
    EXPECT_EQ(CPcmMixer::Create(&good, nullptr), E_POINTER);

    WAVEFORMATEX badBlockAlign = MakeFormat(16, 2);
    // A 16-bit stereo frame takes 2 * 2 = 4 bytes, so 3 contradicts the other fields.
    badBlockAlign.nBlockAlign = 3;
    WAVEFORMATEX noChannels = MakeFormat(16, 0);
    WAVEFORMATEX floats = MakeFormat(32, 2, kFormatFloat);
    WAVEFORMATEX twelveBits = MakeFormat(12, 1);
    // Two bytes per mono frame is a plausible container for 12-bit samples, which leaves the bit
    // depth itself as the reason to refuse.
    twelveBits.nBlockAlign = 2;
    for (WAVEFORMATEX* pwfx : {&badBlockAlign, &noChannels, &floats, &twelveBits}) {
        // The pointer starts out non-null so that the null check below can only pass if Create
        // wrote to it. It is compared but never dereferenced.
        CPcmMixer* pMixer = reinterpret_cast<CPcmMixer*>(&good);  // must be overwritten
        EXPECT_EQ(CPcmMixer::Create(pwfx, &pMixer), E_INVALIDARG);
        EXPECT_EQ(pMixer, nullptr);
    }
    CPcmMixer* pMixer = reinterpret_cast<CPcmMixer*>(&good);
    EXPECT_EQ(CPcmMixer::Create(&good, kExactSum, -1, &pMixer), E_INVALIDARG);
    EXPECT_EQ(pMixer, nullptr);
    // The cast makes a mode value that has to be refused at run time, because the type system lets
    // it through. pMixer is null already from the call before, so here the check shows that it
    // stays null.
    EXPECT_EQ(CPcmMixer::Create(&good, static_cast<CPcmMixer::Mode>(7), 0, &pMixer), E_INVALIDARG);
    EXPECT_EQ(pMixer, nullptr);
    EXPECT_EQ(CPcmMixer::Create(&good, kSequential, 0, nullptr), E_POINTER);
}

// Works on a raw pointer instead of a MixerPtr because the test itself gives up the last reference
// and checks each count on the way.
TEST(PcmMixer, AnswersItsInterfacesAndCountsReferences) {
    CPcmMixer* pMixer = nullptr;
    // Creating without a format is allowed; such a mixer takes the format from each call instead.
    ASSERT_EQ(CPcmMixer::Create(nullptr, &pMixer), S_OK);
    ASSERT_NE(pMixer, nullptr);

    for (const IID* piid : {&IID_IUnknown, &IID_IMixBufferCallback}) {
        void* pv = nullptr;
        ASSERT_EQ(pMixer->QueryInterface(*piid, &pv), S_OK);
        // Both interfaces have to yield the same address, as COM identity requires for IUnknown.
        // The cast matters because a base class part need not start where the whole object does,
        // and pv is a plain void pointer.
        EXPECT_EQ(pv, static_cast<IMixBufferCallback*>(pMixer));
        // QueryInterface added a reference to the one from Create, so giving it back leaves 1. A
        // missing AddRef would show as 0 here.
        EXPECT_EQ(pMixer->Release(), 1u);
    }
    // Preset to a non-null value, so that the null check proves that a failed query clears the
    // pointer.
    void* pv = pMixer;
    EXPECT_EQ(pMixer->QueryInterface(IID_IKorvoAudioMixerCallback, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pMixer->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(pMixer->AddRef(), 2u);
    EXPECT_EQ(pMixer->Release(), 1u);
    EXPECT_EQ(pMixer->Release(), 0u);  // deleted; the sanitizer builds check the rest
}

// The loops cover 4 widths, 3 channel counts, 7 length pairs, 6 gains and mute on or off, 1008
// mixes in all. One mixer serves all the mixes of a width and channel count, so settings and
// counters carry over from one to the next.
TEST(PcmMixer, SequentialModeMixesLikeTheScalarReferenceForEveryWidthGainAndLength) {
    struct Lengths {
        const char* what;
        size_t cFramesMix, cExtraMix, cFramesOut, cExtraOut;  // extra: bytes past whole frames
    };
    // The extras are bytes, so what a row amounts to depends on the format: one extra byte is part
    // of a 16-bit frame but a whole 8-bit mono frame. The expected result is therefore computed
    // from the buffer sizes and not from the row's name.
    const Lengths lengths[] = {
        {"equal", 37, 0, 37, 0},
        {"mixing buffer shorter", 20, 0, 37, 0},
        {"output shorter", 37, 0, 20, 0},
        {"neither whole frames", 37, 1, 37, 1},
        {"output shorter, not whole frames", 37, 0, 19, 1},
        {"less than one frame", 0, 1, 5, 0},
        {"empty output", 5, 0, 0, 0},
    };
    // Minus infinity is the setting for no sound at all; the other values cover unity, cuts and
    // boosts that make random samples clip.
    const double gainsDb[] = {0.0, -6.0, 6.0, 18.0, -30.0, -HUGE_VAL};
    std::mt19937 rng(1234);
    for (WORD bits : {8, 16, 24, 32}) {
        for (WORD channels : {1, 2, 3}) {
            WAVEFORMATEX wfx = MakeFormat(bits, channels);
            MixerPtr mixer = CreateMixer(&wfx, kSequential);
            ASSERT_TRUE(mixer);
            const int cbSample = bits / 8;
            const size_t cbFrame = wfx.nBlockAlign;
            for (const auto& len : lengths) {
                for (double dB : gainsDb) {
                    for (bool bMute : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << bits << " bits, " << channels << " channels, " << len.what
                                     << ", " << dB << " dB" << (bMute ? ", muted" : ""));
                        // Picks a random input with a control, and sets both its gain and its
                        // mute, since an earlier round may have left either one on the same input.
                        const LONG iInput = static_cast<LONG>(rng() % CPcmMixer::kMixInputs);
                        ASSERT_EQ(mixer->SetGain(iInput, dB), S_OK);
                        ASSERT_EQ(mixer->SetMute(iInput, bMute), S_OK);
                        mixer->Reset();  // the setting applies at once, without a ramp
                        // Exact sizes, so that the sanitizer builds catch a byte too many.
                        Bytes mix =
                            korvo_test::RandomBytes(rng, len.cFramesMix * cbFrame + len.cExtraMix);
                        Bytes out =
                            korvo_test::RandomBytes(rng, len.cFramesOut * cbFrame + len.cExtraOut);
                        size_t cClipped = 0;
                        // Mute wins over the gain, whatever its level.
                        const pcm::PcmGain gain = bMute ? pcm::kSilentGain : pcm::GainFromDb(dB);
                        const Bytes expected =
                            ExpectedMix(mix, out, cbSample, channels, gain, &cClipped);
                        // S_OK means that samples were mixed. A gain too small to matter at this
                        // width, or less than one whole frame in the shorter buffer, gives
                        // S_FALSE. The bytes are compared in that case as well, since an all-zero
                        // 8-bit output still has to become silence.
                        const bool bMixes = !pcm::GainVanishes(gain, cbSample) &&
                                            std::min(mix.size(), out.size()) >= cbFrame;
                        // The counter keeps running over all mixes of this mixer, so only the
                        // difference belongs to this call.
                        const ULONGLONG cBefore = mixer->GetClippedSamples();

                        EXPECT_EQ(Mix(mixer.get(), mix, iInput, out), bMixes ? S_OK : S_FALSE);
                        EXPECT_TRUE(out == expected);
                        EXPECT_EQ(mixer->GetClippedSamples() - cBefore, cClipped);
                    }
                }
            }
        }
    }
}

TEST(PcmMixer, SequentialModeSaturatesAfterEveryInput) {
    // The expected sum is computed here, sample by sample, independently of
    // the kit's kernels; three inputs in turn into a buffer of zero bytes, as
    // the filter calls them.
    constexpr int kInputs = 3;
    std::mt19937 rng(99);
    struct Case {
        WORD bits, channels;
        size_t cFrames;
    };
    for (const Case& c : {Case{16, 2, 1001}, Case{16, 1, 3}, Case{8, 1, 1001}, Case{8, 2, 64}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        WAVEFORMATEX wfx = MakeFormat(c.bits, c.channels);
        MixerPtr mixer = CreateMixer(&wfx, kSequential);
        ASSERT_TRUE(mixer);
        const size_t cSamples = c.cFrames * c.channels;
        const size_t cbSample = c.bits / 8;
        Bytes out(cSamples * cbSample, 0);
        // Holds signed values around zero for both widths. Starting at 0 is right for the zeroed
        // 8-bit buffer too, because the mixer turns it into silence before the first input.
        std::vector<int> expected(cSamples, 0);
        ULONGLONG cExpectedClipped = 0;
        const int lo = c.bits == 8 ? -128 : -32768;
        const int hi = c.bits == 8 ? 127 : 32767;
        for (LONG iInput = 0; iInput < kInputs; ++iInput) {
            Bytes mix = korvo_test::RandomBytes(rng, out.size());
            for (size_t i = 0; i < cSamples; ++i) {
                // Unsigned 8-bit samples are centred on 128, so 0x80 reads as 0 and 0x00 as -128.
                const int x = c.bits == 8 ? mix[i] - 128 : korvo_test::Read16(&mix[2 * i]);
                const int sum = expected[i] + x;
                // The clamp comes after every input, which makes the result depend on the order.
                // For 16 bits, 30000 + 10000 gives 32767, and a following -10000 gives 22767,
                // where an exact sum would give 30000.
                const int saturated = std::clamp(sum, lo, hi);
                cExpectedClipped += saturated != sum;
                expected[i] = saturated;
            }
            ASSERT_EQ(Mix(mixer.get(), mix, iInput, out), S_OK);
        }
        for (size_t i = 0; i < cSamples; ++i) {
            const int actual = c.bits == 8 ? out[i] - 128 : korvo_test::Read16(&out[2 * i]);
            ASSERT_EQ(actual, expected[i]) << "sample " << i;
        }
        EXPECT_EQ(mixer->GetClippedSamples(), cExpectedClipped);
        // Guards the test itself: without a clipped sample, neither the saturation nor the counter
        // would have been tried.
        EXPECT_GT(cExpectedClipped, 0u) << "the data should saturate somewhere";
    }
}

TEST(PcmMixer, SequentialModeSaturatesAtBothEndsAndCountsClippedSamplesUntilReset) {
    struct Case {
        WORD bits;
        // Repeating one byte gives a value near the limit at each width. Two bytes of 0x7f are
        // 32639, and added to themselves make 65278, which has to end at 32767. The 8-bit 0x10 is
        // -112, and doubled it is -224, which has to end at -128.
        uint8_t hiByte, loByte;  // every byte of a sample near the top / bottom
        uint8_t maxSample[4], minSample[4];
    };
    const Case cases[] = {
        {8, 0xf0, 0x10, {0xff}, {0x00}},
        {16, 0x7f, 0x80, {0xff, 0x7f}, {0x00, 0x80}},
        {24, 0x7f, 0x80, {0xff, 0xff, 0x7f}, {0x00, 0x00, 0x80}},
        {32, 0x7f, 0x80, {0xff, 0xff, 0xff, 0x7f}, {0x00, 0x00, 0x00, 0x80}},
    };
    constexpr size_t kFrames = 11;  // stereo: 22 samples each way
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        WAVEFORMATEX wfx = MakeFormat(c.bits, 2);
        MixerPtr mixer = CreateMixer(&wfx, kSequential);
        ASSERT_TRUE(mixer);
        const size_t cb = kFrames * wfx.nBlockAlign;
        const size_t cbSample = c.bits / 8;
        for (bool bHigh : {true, false}) {
            // Most significant byte last: fill it with hiByte/loByte, the rest alike.
            Bytes mix(cb, bHigh ? c.hiByte : c.loByte);
            // The output starts as a copy of the input, so the mix doubles every sample and takes
            // each one past the limit.
            Bytes out = mix;
            ASSERT_EQ(Mix(mixer.get(), mix, 0, out), S_OK);
            for (size_t i = 0; i < cb; i += cbSample) {
                ASSERT_EQ(std::memcmp(&out[i], bHigh ? c.maxSample : c.minSample, cbSample), 0)
                    << (bHigh ? "top" : "bottom") << ", byte " << i;
            }
        }
        // 11 stereo frames are 22 samples, and both the top and the bottom pass clip all of
        // theirs, which makes 44.
        EXPECT_EQ(mixer->GetClippedSamples(), 2 * 2 * kFrames);
        // The reset returns the count it removes, so a caller needs no separate read before it.
        EXPECT_EQ(mixer->ResetClippedSamples(), 2 * 2 * kFrames);
        EXPECT_EQ(mixer->GetClippedSamples(), 0u);

        // Exactly at the limit is not a clip.
        Bytes zero(cb, c.bits == 8 ? 0x80 : 0x00);
        Bytes top(cb);
        for (size_t i = 0; i < cb; i += cbSample) {
            std::memcpy(&top[i], c.maxSample, cbSample);
        }
        // Full scale mixed into silence gives exactly the largest sample, which must come through
        // unchanged and uncounted.
        ASSERT_EQ(Mix(mixer.get(), top, 0, zero), S_OK);
        EXPECT_TRUE(zero == top);
        EXPECT_EQ(mixer->GetClippedSamples(), 0u);
    }
}

TEST(PcmMixer, SequentialModeTurnsAnEightBitBufferAsTheFilterClearsItIntoSilence) {
    WAVEFORMATEX wfx = MakeFormat(8, 1);
    MixerPtr mixer = CreateMixer(&wfx, kSequential);
    ASSERT_TRUE(mixer);
    // Around the centre these are +10, -20, +127 and -128.
    const Bytes mix = {0x80 + 10, 0x80 - 20, 0xff, 0x00};
    struct Case {
        const char* what;
        Bytes out;
        bool bMute;
        Bytes expected;
    };
    // In the last case the final 0x01 shows that the buffer is in use, so its zeros are samples of
    // -128. Adding the input gives -118 (0x0a), -148 held at -128 (0x00), -1 (0x7f) and -256 held
    // at -128 (0x00). The two bytes past the input stay as they are.
    const Case cases[] = {
        {"mixed range and the tail beyond it",
         Bytes(7, 0),
         false,
         {0x80 + 10, 0x80 - 20, 0xff, 0x00, 0x80, 0x80, 0x80}},
        {"muted input", Bytes(7, 0), true, Bytes(7, 0x80)},
        {"a buffer already mixed into is left alone",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
         false,
         {0x0a, 0x00, 0x7f, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mixer->SetMute(0, c.bMute), S_OK);
        // The cases share one mixer, so without this the change of mute from one case to the next
        // would ramp across the buffer.
        mixer->Reset();
        Bytes in = mix;
        Bytes out = c.out;
        Mix(mixer.get(), in, 0, out);
        EXPECT_TRUE(out == c.expected);
    }
}

TEST(PcmMixer, UsesTheToldFormatAndFallsBackToTheCallsFormatOnlyWithoutOne) {
    WAVEFORMATEX stereo16 = MakeFormat(16, 2);
    WAVEFORMATEX mono8 = MakeFormat(8, 1);
    WAVEFORMATEX mono24 = MakeFormat(24, 1);
    WAVEFORMATEX floats = MakeFormat(32, 1, kFormatFloat);
    WAVEFORMATEX badBlockAlign = MakeFormat(16, 2);
    // 16-bit stereo needs 4 bytes per frame, so a block align of 2 contradicts the channel count.
    badBlockAlign.nBlockAlign = 2;
    struct Case {
        const char* what;
        WAVEFORMATEX* pTold;
        WAVEFORMATEX* pCall;
        HRESULT hr;
        int cbSample, cChannels;  // layout the data must be mixed in; 0: unchanged
    };
    // The format given at creation decides alone when there is one, even if the call brings one
    // that would be refused by itself. Only a mixer created without a format looks at the call's,
    // and then a missing one gives E_POINTER and an unusable one E_INVALIDARG.
    const Case cases[] = {
        {"told format beats the call's", &stereo16, &mono8, S_OK, 2, 2},
        {"told format, no call format", &stereo16, nullptr, S_OK, 2, 2},
        {"told format beats an unusable call format", &stereo16, &floats, S_OK, 2, 2},
        {"not told: the call's 24-bit", nullptr, &mono24, S_OK, 3, 1},
        {"not told: the call's 8-bit", nullptr, &mono8, S_OK, 1, 1},
        {"not told, no format", nullptr, nullptr, E_POINTER, 0, 0},
        {"not told, float", nullptr, &floats, E_INVALIDARG, 0, 0},
        {"not told, block align inconsistent", nullptr, &badBlockAlign, E_INVALIDARG, 0, 0},
    };
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MixerPtr mixer = CreateMixer(c.pTold, kSequential);
        ASSERT_TRUE(mixer);
        // 8-bit, 16-bit and 24-bit readings of random bytes differ, and
        // 60 bytes are whole frames of each.
        Bytes mix = korvo_test::RandomBytes(rng, 60);
        Bytes out = korvo_test::RandomBytes(rng, 60);
        // For the refused rows this copy is the expectation: an error has to leave the output
        // untouched.
        Bytes expected = out;
        if (c.cbSample != 0) {
            size_t cClipped = 0;
            expected = ExpectedMix(mix, out, c.cbSample, c.cChannels, pcm::kUnityGain, &cClipped);
        }
        EXPECT_EQ(Mix(mixer.get(), mix, 1, out, c.pCall ? FormatBytes(c.pCall) : nullptr), c.hr);
        mixer->Reset();
        EXPECT_TRUE(out == expected);
    }
}

TEST(PcmMixer, BadArgumentsMixNothing) {
    for (CPcmMixer::Mode mode : {kExactSum, kSequential}) {
        SCOPED_TRACE(mode == kExactSum ? "exact sum" : "sequential");
        WAVEFORMATEX wfx = MakeFormat(16, 1);
        MixerPtr mixer = CreateMixer(&wfx, mode);
        ASSERT_TRUE(mixer);
        std::mt19937 rng(17);
        Bytes mix = korvo_test::RandomBytes(rng, 32);
        Bytes out = korvo_test::RandomBytes(rng, 32);
        const Bytes before = out;
        struct Case {
            const char* what;
            BYTE* pbMix;
            LONG cbMix;
            BYTE* pbOut;
            LONG cbOut;
            HRESULT hr;
        };
        // The last row writes the lowest LONG as -2147483647 - 1 because 2147483648 does not fit a
        // 32-bit int before the minus sign is applied. Its size cannot be negated in 32 bits
        // either, so a length check has to test the sign.
        const Case cases[] = {
            {"no mixing buffer", nullptr, 32, out.data(), 32, E_POINTER},
            {"no output buffer", mix.data(), 32, nullptr, 32, E_POINTER},
            {"negative mixing length", mix.data(), -2, out.data(), 32, E_INVALIDARG},
            {"negative output length", mix.data(), 32, out.data(), -2, E_INVALIDARG},
            {"most negative lengths", mix.data(), LONG(-2147483647 - 1), out.data(),
             LONG(-2147483647 - 1), E_INVALIDARG},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Calls MixBuffer directly, because the Mix helper takes Bytes, which cannot stand for
            // a null pointer with a length or for a negative length.
            EXPECT_EQ(mixer->MixBuffer(c.pbMix, c.cbMix, 0, c.pbOut, FormatBytes(&wfx), c.cbOut),
                      c.hr);
            EXPECT_TRUE(out == before);
        }
        EXPECT_EQ(mixer->GetClippedSamples(), 0u);
    }
}

TEST(PcmMixer, ControlsCheckTheirInputAndReportTheAppliedGain) {
    MixerPtr mixer = CreateMixer(nullptr);
    ASSERT_TRUE(mixer);
    // Both start with values other than the defaults, so that a getter that reports success
    // without writing is noticed.
    double dB = 1.0;
    bool bMute = true;
    for (LONG i = 0; i < CPcmMixer::kMixInputs; ++i) {
        ASSERT_EQ(mixer->GetGain(i, &dB), S_OK);
        EXPECT_EQ(dB, 0.0) << "input " << i;
        ASSERT_EQ(mixer->GetMute(i, &bMute), S_OK);
        EXPECT_FALSE(bMute) << "input " << i;
    }
    // The nearest indexes on either side of the valid range, 0 to kMixInputs - 1.
    for (LONG i : {LONG(-1), CPcmMixer::kMixInputs}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mixer->SetGain(i, 0.0), E_INVALIDARG);
        EXPECT_EQ(mixer->GetGain(i, &dB), E_INVALIDARG);
        EXPECT_EQ(mixer->SetMute(i, true), E_INVALIDARG);
        EXPECT_EQ(mixer->GetMute(i, &bMute), E_INVALIDARG);
    }
    EXPECT_EQ(mixer->GetGain(0, nullptr), E_POINTER);
    EXPECT_EQ(mixer->GetMute(0, nullptr), E_POINTER);

    // NaN compares false with every limit, so a range check alone could let it through. It has to
    // be refused, and the gain in force has to stay.
    EXPECT_EQ(mixer->SetGain(3, std::nan("")), E_INVALIDARG);
    ASSERT_EQ(mixer->GetGain(3, &dB), S_OK);
    EXPECT_EQ(dB, 0.0) << "a refused gain changes nothing";

    ASSERT_EQ(mixer->SetGain(3, -6.0), S_OK);
    ASSERT_EQ(mixer->GetGain(3, &dB), S_OK);
    EXPECT_NEAR(dB, -6.0, 0.001);
    // A level above the range is not an error: it is accepted and limited, and the getter reports
    // the limit instead of the 40 dB asked for.
    ASSERT_EQ(mixer->SetGain(3, 40.0), S_OK);
    ASSERT_EQ(mixer->GetGain(3, &dB), S_OK);
    EXPECT_NEAR(dB, CPcmMixer::kMaxGainDb, 0.001);
    ASSERT_EQ(mixer->SetGain(3, -HUGE_VAL), S_OK);
    ASSERT_EQ(mixer->GetGain(3, &dB), S_OK);
    // Compared exactly, since silence has to be reported as minus infinity and not as some very
    // low level.
    EXPECT_EQ(dB, -HUGE_VAL);

    // Muting keeps the gain for unmuting.
    ASSERT_EQ(mixer->SetGain(4, -12.0), S_OK);
    ASSERT_EQ(mixer->SetMute(4, true), S_OK);
    ASSERT_EQ(mixer->GetMute(4, &bMute), S_OK);
    EXPECT_TRUE(bMute);
    ASSERT_EQ(mixer->SetMute(4, false), S_OK);
    ASSERT_EQ(mixer->GetGain(4, &dB), S_OK);
    EXPECT_NEAR(dB, -12.0, 0.001);
}

TEST(PcmMixer, MixesInputsWithoutAControlAtUnityGain) {
    WAVEFORMATEX wfx = MakeFormat(16, 2);
    MixerPtr mixer = CreateMixer(&wfx, kSequential);
    ASSERT_TRUE(mixer);
    // With every control muted, an index wrongly mapped to one of them would mix nothing and
    // return S_FALSE instead of S_OK.
    for (LONG i = 0; i < CPcmMixer::kMixInputs; ++i) {
        ASSERT_EQ(mixer->SetMute(i, true), S_OK);
    }
    std::mt19937 rng(3);
    // The first index past the controls, one far past them and a negative one.
    for (LONG iInput : {CPcmMixer::kMixInputs, LONG(100), LONG(-1)}) {
        SCOPED_TRACE(iInput);
        Bytes mix = korvo_test::RandomBytes(rng, 40);
        Bytes out = korvo_test::RandomBytes(rng, 40);
        size_t cClipped = 0;
        const Bytes expected = ExpectedMix(mix, out, 2, 2, pcm::kUnityGain, &cClipped);
        EXPECT_EQ(Mix(mixer.get(), mix, iInput, out), S_OK);
        EXPECT_TRUE(out == expected);
    }
}

TEST(PcmMixer, GainAndMuteChangeSafelyWhileAnotherThreadMixes) {
    // Each call reads its input's gain and mute once and ramps from the gain
    // the last call ended with: every output must be one of the nine ramps
    // (or steady mixes) between the three settings, never a buffer mixed
    // with a setting that changed in the middle.
    WAVEFORMATEX wfx = MakeFormat(16, 2);
    MixerPtr mixer = CreateMixer(&wfx, kSequential);
    ASSERT_TRUE(mixer);
    constexpr LONG kInput = 2;
    constexpr size_t kFrames = 480;
    std::mt19937 rng(42);
    const Bytes mix = korvo_test::RandomBytes(rng, kFrames * 4);
    const Bytes base = korvo_test::RandomBytes(rng, kFrames * 4);
    const pcm::PcmGain settings[] = {pcm::GainFromDb(0.0), pcm::GainFromDb(-6.0), pcm::kSilentGain};
    std::vector<Bytes> outcomes;
    // Where from and to are equal, the ramp is a steady mix. The mixer's first call is one of
    // these, as a first buffer does not ramp.
    for (pcm::PcmGain from : settings) {
        for (pcm::PcmGain to : settings) {
            Bytes out = base;
            pcm::CPcmRamp ramp(from, to, kFrames);
            pcm::MixSamplesRamp(2, mix.data(), out.data(), kFrames, 2, &ramp, 0);
            outcomes.push_back(out);
        }
    }

    std::atomic<bool> bSetterStarted{false};
    std::atomic<bool> bStop{false};
    std::atomic<int> iBadCall{-1};
    auto setter = std::async(std::launch::async, [&] {
        bSetterStarted = true;
        for (unsigned i = 0; !bStop; ++i) {
            // Gain and mute change in two separate calls, so the mixer may run between them. That
            // is still covered: any pairing of the two gains with mute on or off comes down to one
            // of the three settings.
            mixer->SetGain(kInput, i % 2 ? 0.0 : -6.0);
            mixer->SetMute(kInput, i % 7 == 0);
        }
        mixer->SetMute(kInput, false);
    });
    auto mixing = std::async(std::launch::async, [&] {
        // Waits until the setter is running, so that the calls overlap with changes and do not
        // finish before the first one.
        while (!bSetterStarted && !bStop) {
            std::this_thread::yield();
        }
        Bytes out;
        for (int i = 0; i < 3000; ++i) {
            // Each call starts from the same bytes, since the outcomes were computed from them and
            // mixing overwrites the output.
            out = base;
            Mix(mixer.get(), mix, kInput, out);
            if (std::find(outcomes.begin(), outcomes.end(), out) == outcomes.end()) {
                iBadCall = i;
                break;
            }
        }
        bStop = true;
    });
    const bool bMixingDone = Finishes(mixing);
    // The setter loops until this is set, so it has to come before the wait for the setter, also
    // when the mixing thread missed its deadline.
    bStop = true;
    EXPECT_TRUE(bMixingDone);
    EXPECT_TRUE(Finishes(setter));
    EXPECT_EQ(iBadCall, -1) << "a call mixed with no single setting";
}

TEST(PcmMixer, ResetWhileMixingLosesNoClippedSample) {
    // Sequential: every call clips its own samples. Exact: each pass of two
    // inputs on a cleared buffer ends with kClippedPerPass samples beyond
    // full scale, which its first input already put there; a reset in the
    // middle of a pass takes them then, and the pass's end adds no more.
    constexpr int kPasses = 5000;
    constexpr size_t kClippedPerPass = 5;
    for (CPcmMixer::Mode mode : {kSequential, kExactSum}) {
        SCOPED_TRACE(mode == kExactSum ? "exact sum" : "sequential");
        WAVEFORMATEX wfx = MakeFormat(16, 1);
        MixerPtr mixer = CreateMixer(&wfx, mode);
        ASSERT_TRUE(mixer);
        // 30000 doubled is 60000, well past the 16-bit limit, so the 5 loud samples of each pass
        // clip and the 11 silent ones do not.
        ASSERT_EQ(mixer->SetGain(0, 6.0206), S_OK);  // doubles
        Bytes loud(2 * 16, 0);
        for (size_t i = 0; i < kClippedPerPass; ++i) {
            korvo_test::Write16(&loud[2 * i], 30000);
        }
        const Bytes quiet(loud.size(), 0);
        std::atomic<bool> bStop{false};
        std::atomic<ULONGLONG> cReset{0};
        auto resetter = std::async(std::launch::async, [&] {
            while (!bStop) {
                // Adding up the returned counts only works if reading and clearing are one step.
                // If they were two, clips counted in between would vanish and the total below
                // would come out short.
                cReset += mixer->ResetClippedSamples();
            }
        });
        auto mixing = std::async(std::launch::async, [&] {
            Bytes out(loud.size());
            for (int i = 0; i < kPasses; ++i) {
                std::fill(out.begin(), out.end(), 0);
                Mix(mixer.get(), loud, 0, out);
                // Adds silence, so it clips nothing new: in sequential mode the samples already
                // rest at the limit, and in exact mode the sum stays where the first input put it.
                Mix(mixer.get(), quiet, 1, out);
            }
        });
        const bool bMixingDone = Finishes(mixing);
        // Set before the assertions, because leaving the test early destroys the resetter's
        // future, which waits for its thread to end.
        bStop = true;
        ASSERT_TRUE(bMixingDone);
        ASSERT_TRUE(Finishes(resetter));
        // Read after both threads have ended: what the resets took plus what is left has to be
        // 5000 * 5 = 25000.
        EXPECT_EQ(cReset + mixer->GetClippedSamples(), kPasses * kClippedPerPass);
    }
}

// The peak meter of each width: the largest magnitude of the frames mixed,
// before gain and mute, as a fraction of full scale (the negative limit is
// 1); nothing while metering is off; only raised until a reset. The bytes
// give each width a loud sample within the frames and a louder one past
// them (in the output's shorter length), which must not count.
TEST(PcmMixer, PeakMetersEachInputsFramesBeforeGainAndMuteUntilReset) {
    // Bytes are in little-endian order. The 8-bit 0x40 is 64 - 128 = -64, and 64 / 128 is 0.5; the
    // 16-bit 0xC000 is -16384, and 16384 / 32768 is 0.5. The row at the negative limit has silence
    // as its last sample, since nothing is louder than 1.
    const struct {
        const char* name;
        WORD wBits;
        Bytes loud;    // one sample
        Bytes louder;  // one sample, past the mixed frames
        double peak;
    } cases[] = {
        {"8-bit, unsigned", 8, {0x40}, {0x00}, 0.5},
        {"16-bit", 16, {0x00, 0xC0}, {0x00, 0x80}, 0.5},
        {"16-bit, the negative limit", 16, {0x00, 0x80}, {0x00, 0x00}, 1.0},
        {"24-bit", 24, {0x00, 0x00, 0x40}, {0x00, 0x00, 0x80}, 0.5},
        {"32-bit", 32, {0x00, 0x00, 0x00, 0xC0}, {0x00, 0x00, 0x00, 0x80}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX wfx = MakeFormat(c.wBits, 1);
        MixerPtr mixer = CreateMixer(&wfx);
        ASSERT_TRUE(mixer);
        const size_t cb = c.wBits / 8;
        const Bytes silence(cb, c.wBits == 8 ? 0x80 : 0x00);
        // Frames: silence, loud, silence; then the louder one beyond the
        // output's length.
        Bytes mix;
        for (const Bytes* p : {&silence, &c.loud, &silence, &c.louder}) {
            mix.insert(mix.end(), p->begin(), p->end());
        }
        // Room for three frames while the input has four, so the louder sample falls outside the
        // mix.
        Bytes out(3 * cb);
        double peak = -1;

        ASSERT_EQ(Mix(mixer.get(), mix, 2, out, nullptr), S_OK);
        ASSERT_EQ(mixer->GetPeakLevel(2, &peak), S_OK);
        EXPECT_EQ(peak, 0.0) << "metered while off";

        mixer->SetPeakMetering(true);
        // The level is metered before the gain, so even an input that adds nothing to the output
        // has to show its peak.
        ASSERT_EQ(mixer->SetGain(2, -HUGE_VAL), S_OK);  // silent, still metered
        Mix(mixer.get(), mix, 2, out, nullptr);
        ASSERT_EQ(mixer->GetPeakLevel(2, &peak), S_OK);
        EXPECT_DOUBLE_EQ(peak, c.peak);
        ASSERT_EQ(mixer->GetPeakLevel(3, &peak), S_OK);
        EXPECT_EQ(peak, 0.0) << "another input's meter moved";

        // A quieter buffer leaves the peak; a muted one is metered as well.
        ASSERT_EQ(mixer->SetMute(2, true), S_OK);
        Bytes quiet(mix.size(), silence[0]);
        Mix(mixer.get(), quiet, 2, out, nullptr);
        ASSERT_EQ(mixer->GetPeakLevel(2, &peak), S_OK);
        EXPECT_DOUBLE_EQ(peak, c.peak);
        mixer->ResetPeakLevels();
        ASSERT_EQ(mixer->GetPeakLevel(2, &peak), S_OK);
        EXPECT_EQ(peak, 0.0);
        // The input is still muted and metering is still on, so the reset cleared only the held
        // peak and the meter rises again.
        Mix(mixer.get(), mix, 2, out, nullptr);
        ASSERT_EQ(mixer->GetPeakLevel(2, &peak), S_OK);
        EXPECT_DOUBLE_EQ(peak, c.peak);
    }
    WAVEFORMATEX wfx = MakeFormat(16, 2);
    MixerPtr mixer = CreateMixer(&wfx);
    double peak = 0;
    EXPECT_EQ(mixer->GetPeakLevel(0, nullptr), E_POINTER);
    EXPECT_EQ(mixer->GetPeakLevel(-1, &peak), E_INVALIDARG);
    EXPECT_EQ(mixer->GetPeakLevel(CPcmMixer::kMixInputs, &peak), E_INVALIDARG);
}
