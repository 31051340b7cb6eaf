// CPcmMixer's exact mode against a plain model, byte for byte. The script
// chooses an output format (1 to 4 bytes per sample, 1 to 8 channels, a plain
// or an extensible format with or without a speaker mask), each mixing
// input's format (same rate), unity gain, a power-of-two gain or a mute, the
// kernel set, and a few passes as the filter makes them: the output cleared
// to zero bytes, then one call per input in ascending order, each with its
// own length. Passes skip inputs, start above the last input of the pass
// before, move to the other output buffer or change its length; between
// passes come resets (where gains and mutes change, so that no ramp runs),
// format changes, kernel set changes, clipped count resets and refused calls.
//
// After every call the output must be, byte for byte, the exact sum of the
// pass's inputs converted by the plain reference rules (PcmReference.h),
// each times its gain, saturated once (8-bit samples offset by 128, silence
// past what the pass wrote); nothing past cbOutput may be written, or read
// under AddressSanitizer; the answer and the clipped count must be as
// documented. A difference aborts with the script so far and the first
// differing sample.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "PcmReference.h"
#include "PcmTestData.h"
#include "host/pcm/PcmKernels.h"
#include "korvo/pcm_mixer.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_FUZZ_ASAN 1
#endif
#endif
#if defined(KORVO_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using korvo_test::Format;

constexpr int kInputs = CPcmMixer::kMixInputs;
// Inputs past the controlled ones: mixed at unity in the output's format.
constexpr int kUncontrolled = 2;
constexpr int kMaxPasses = 8;
constexpr size_t kBlockBytes = 4096;  // the conversion's block, whose edges matter
// Room for the longest output a pass asks for (ChooseFrames), past which
// the buffers are poisoned.
constexpr size_t kOutputCapacity = 2 * kBlockBytes + 4 * 32;
constexpr DWORD kRate = 44100;

// Speaker masks of the usual layouts by channel count (mono is front centre).
constexpr uint32_t kUsualMasks[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

// A format as the mixer is told it, and as the reference reads it.
struct FormatChoice {
    Format format;
    bool bExtensible = false;
    alignas(8) uint8_t bytes[40] = {};

    const WAVEFORMATEX* Get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes); }
    int FrameBytes() const { return format.cb * format.channels; }
};

FormatChoice MakeChoice(int cb, int channels, bool bExtensible, uint32_t mask,
                        DWORD nSamplesPerSec = kRate) {
    FormatChoice choice;
    choice.format = Format{cb, channels, bExtensible ? mask : 0};
    choice.bExtensible = bExtensible;
    const WORD bits = static_cast<WORD>(8 * cb);
    const WORD ch = static_cast<WORD>(channels);
    if (bExtensible) {
        const korvo_test::ExtensibleFormat ext(bits, ch, mask, nSamplesPerSec);
        std::memcpy(choice.bytes, ext.bytes, sizeof(choice.bytes));
    } else {
        const WAVEFORMATEX wfx =
            korvo_test::MakeFormat(bits, ch, korvo_test::kFormatPcm, nSamplesPerSec);
        std::memcpy(choice.bytes, &wfx, sizeof(wfx));
    }
    return choice;
}

FormatChoice ChooseFormat(CFuzzInput& in) {
    const int cb = 1 + in.Byte() % 4;
    const int channels = 1 + in.Byte() % 8;
    switch (in.Byte() % 4) {
        case 0:
        case 1:
            return MakeChoice(cb, channels, false, 0);
        case 2:
            return MakeChoice(cb, channels, true, kUsualMasks[channels - 1]);
        default:
            // Any mask: fewer or more speakers than channels, or none.
            return MakeChoice(cb, channels, true, in.U32());
    }
}

// Frame counts: mostly short (the vector kernels' tails), now and then
// around or past a conversion block, which costs the most executions.
size_t ChooseFrames(CFuzzInput& in, int cbFrameOut) {
    const size_t cPerBlock = kBlockBytes / static_cast<size_t>(cbFrameOut);
    switch (in.Byte() % 32) {
        case 0:
            return 0;
        case 1:
            return cPerBlock - 1 + in.Below(3);
        case 2:
            return in.Below(static_cast<uint32_t>(2 * cPerBlock + 3));
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            return in.Below(static_cast<uint32_t>(std::min<size_t>(100, 2 * cPerBlock + 3)));
        default:
            return 1 + in.Below(40);
    }
}

// A mixing input's level: the mixer's gains at powers of two are exact, so
// the model can say what they give.
struct Level {
    bool bMute = false;
    int log2Gain = 0;  // -3 .. 2

    int64_t Apply(int64_t x) const {
        if (bMute) {
            return 0;
        }
        if (log2Gain >= 0) {
            return x * (int64_t{1} << log2Gain);
        }
        // Rounded to the nearest, halves up.
        const int64_t d = int64_t{1} << -log2Gain;
        const int64_t n = x + d / 2;
        return n >= 0 ? n / d : -((-n + d - 1) / d);
    }
};

uint32_t NextRandom(uint32_t* pState) {
    uint32_t x = *pState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *pState = x;
    return x;
}

// cb bytes of samples: noise, the range's edges, quiet values or the
// fuzzer's own bytes.
std::vector<uint8_t> ChooseSamples(CFuzzInput& in, int cbSample, size_t cb) {
    std::vector<uint8_t> bytes(cb);
    const int style = in.Byte() % 4;
    uint32_t state = in.U32() | 1;
    if (style == 3) {
        in.Fill(bytes.data(), std::min(cb, in.Left()));
    }
    const size_t cSamples = cb / static_cast<size_t>(cbSample);
    const int64_t lo = korvo_test::SampleMin(cbSample);
    const int64_t hi = korvo_test::SampleMax(cbSample);
    for (size_t i = 0; i < cSamples; ++i) {
        uint8_t* p = &bytes[i * static_cast<size_t>(cbSample)];
        const uint32_t r = NextRandom(&state);
        switch (style) {
            case 0:
                for (int k = 0; k < cbSample; ++k) {
                    p[k] = static_cast<uint8_t>(r >> (8 * k));
                }
                break;
            case 1: {
                const int64_t edges[] = {lo, lo + 1, hi - 1, hi, hi / 4 * 3, lo / 4 * 3, 0, -1};
                korvo_test::EncodeSample(cbSample, edges[r % 8], p);
                break;
            }
            case 2:
                korvo_test::EncodeSample(cbSample, static_cast<int64_t>(r % 9) - 4, p);
                break;
            default:
                break;
        }
    }
    for (size_t i = cSamples * static_cast<size_t>(cbSample); i < cb; ++i) {
        bytes[i] = static_cast<uint8_t>(NextRandom(&state));
    }
    return bytes;
}

// An output buffer whose bytes past the pass's cbOutput the mixer may not
// touch: poisoned under AddressSanitizer, a known pattern checked otherwise.
class COutputBuffer {
public:
    static constexpr uint8_t kGuard = 0xA5;

    COutputBuffer() : m_bytes(kOutputCapacity, kGuard) {}
    ~COutputBuffer() { Unpoison(); }
    COutputBuffer(const COutputBuffer&) = delete;
    COutputBuffer& operator=(const COutputBuffer&) = delete;

    uint8_t* Data() { return m_bytes.data(); }
    size_t Length() const { return m_cb; }

    // A new pass of cb bytes, cleared as the filter clears it.
    void StartPass(size_t cb) {
        Unpoison();
        std::fill(m_bytes.begin(), m_bytes.end(), kGuard);
        std::fill(m_bytes.begin(), m_bytes.begin() + static_cast<long>(cb), uint8_t{0});
        m_cb = cb;
        Poison();
    }
    // True when nothing past the pass's length changed.
    bool GuardIntact() {
        Unpoison();
        static const std::vector<uint8_t> guard(kOutputCapacity, kGuard);
        const bool bIntact =
            std::memcmp(m_bytes.data() + m_cb, guard.data(), m_bytes.size() - m_cb) == 0;
        Poison();
        return bIntact;
    }

private:
    void Poison() {
#if defined(KORVO_FUZZ_ASAN)
        __asan_poison_memory_region(m_bytes.data() + m_cb, m_bytes.size() - m_cb);
#endif
    }
    void Unpoison() {
#if defined(KORVO_FUZZ_ASAN)
        __asan_unpoison_memory_region(m_bytes.data(), m_bytes.size());
#endif
    }

    std::vector<uint8_t> m_bytes;
    size_t m_cb = 0;
};

// The script so far, printed when a check fails; with PCM_MIXER_TRACE set in
// the environment, printed as it runs (for a crash inside the mixer).
class CTrace {
public:
    CTrace() : m_bEcho(std::getenv("PCM_MIXER_TRACE") != nullptr) {}

    __attribute__((format(printf, 2, 3))) void Add(const char* pszFormat, ...) {
        char line[256];
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(line, sizeof(line), pszFormat, args);
        va_end(args);
        if (m_bEcho) {
            std::fprintf(stderr, "%s\n", line);
        }
        m_text += line;
        m_text += '\n';
    }
    [[noreturn]] void Fail(const char* pszFile, int iLine, const char* pszWhat) const {
        std::fprintf(stderr, "pcm_mixer case:\n%s", m_text.c_str());
        FuzzCheckFailed(pszFile, iLine, pszWhat);
    }

private:
    const bool m_bEcho;
    std::string m_text;
};

#define CASE_CHECK(trace, condition)                      \
    do {                                                  \
        if (!(condition)) {                               \
            (trace).Fail(__FILE__, __LINE__, #condition); \
        }                                                 \
    } while (0)

std::string Describe(const FormatChoice& choice) {
    char text[96];
    std::snprintf(text, sizeof(text), "%d-bit x%d %s mask 0x%x", 8 * choice.format.cb,
                  choice.format.channels, choice.bExtensible ? "extensible" : "plain",
                  choice.format.mask);
    return text;
}

// The model: the pass's exact sums and the clipped counts.
struct PassModel {
    std::vector<int64_t> sums;  // one per whole-frame sample of the output
    uint64_t cFinished = 0;     // clipped samples of finished passes, since the last reset
    uint64_t cTaken = 0;        // of the pass in progress, handed out by a reset

    uint64_t PassClipped(int cb) const {
        uint64_t c = 0;
        for (int64_t v : sums) {
            c += v < korvo_test::SampleMin(cb) || v > korvo_test::SampleMax(cb);
        }
        return c;
    }
    uint64_t Shown(int cb) const {
        const uint64_t c = PassClipped(cb);
        return cFinished + (c > cTaken ? c - cTaken : 0);
    }
    void StartPass(int cb, size_t cSamples) {
        const uint64_t c = PassClipped(cb);
        cFinished += c > cTaken ? c - cTaken : 0;
        cTaken = 0;
        sums.assign(cSamples, 0);
    }
    uint64_t ResetCount(int cb) {
        const uint64_t shown = Shown(cb);
        const uint64_t c = PassClipped(cb);
        cTaken += c > cTaken ? c - cTaken : 0;
        cFinished = 0;
        return shown;
    }
};

// Compares the output with the model's sums; aborts at the first difference.
void CheckOutput(const CTrace& trace, const FormatChoice& out, const PassModel& model,
                 COutputBuffer& buffer) {
    const int cb = out.format.cb;
    const uint8_t* const pb = buffer.Data();
    const size_t cbOutput = buffer.Length();
    // The expected bytes: the sums saturated, then past the whole frames
    // 8-bit silence or the zeros of the clearing.
    static std::vector<uint8_t> expected;
    expected.assign(cbOutput, cb == 1 ? 0x80 : 0);
    for (size_t i = 0; i < model.sums.size(); ++i) {
        korvo_test::EncodeSample(
            cb, std::clamp(model.sums[i], korvo_test::SampleMin(cb), korvo_test::SampleMax(cb)),
            &expected[i * static_cast<size_t>(cb)]);
    }
    if (cbOutput != 0 && std::memcmp(pb, expected.data(), cbOutput) != 0) {
        const size_t ib = static_cast<size_t>(
            std::mismatch(expected.begin(), expected.end(), pb).first - expected.begin());
        const size_t i = ib / static_cast<size_t>(cb);
        if (i < model.sums.size()) {
            std::fprintf(
                stderr, "sample %zu (frame %zu, channel %zu): sum %lld, expected %lld, got %lld\n",
                i, i / static_cast<size_t>(out.format.channels),
                i % static_cast<size_t>(out.format.channels), static_cast<long long>(model.sums[i]),
                static_cast<long long>(korvo_test::DecodeSample(cb, &expected[i * cb])),
                static_cast<long long>(korvo_test::DecodeSample(cb, pb + i * cb)));
        } else {
            std::fprintf(stderr, "byte %zu past the whole frames: expected 0x%02x, got 0x%02x\n",
                         ib, expected[ib], pb[ib]);
        }
        trace.Fail(__FILE__, __LINE__, "output differs from the exact sum");
    }
    CASE_CHECK(trace, buffer.GuardIntact());
}

void RunCase(CFuzzInput& in) {
    CTrace trace;
    namespace pcm = korvo::pcm;
    const pcm::KernelSet set = pcm::LimitKernelSet(static_cast<pcm::KernelSet>(in.Byte() % 3));
    const FormatChoice out = ChooseFormat(in);
    const int cbOut = out.format.cb;
    const int cbFrameOut = out.FrameBytes();
    // Not told the output format, the mixer reads it from every call.
    const bool bTold = in.Byte() % 8 != 0;
    const LONG cbMaxOutput =
        in.Bool() ? 0 : static_cast<LONG>(in.Below(static_cast<uint32_t>(kOutputCapacity)));
    trace.Add("kernel set %d, output %s%s, cbMaxOutput %ld", static_cast<int>(set),
              Describe(out).c_str(), bTold ? "" : " (not told)", static_cast<long>(cbMaxOutput));

    CPcmMixer* pRaw = nullptr;
    CASE_CHECK(trace, CPcmMixer::Create(bTold ? out.Get() : nullptr, CPcmMixer::Mode::kExactSum,
                                        cbMaxOutput, &pRaw) == S_OK);
    const korvo_test::MixerPtr mixer(pRaw);

    FormatChoice formats[kInputs + kUncontrolled];
    Level levels[kInputs];
    for (FormatChoice& f : formats) {
        f = out;
    }
    // Formats and levels for some inputs; levels change only where no ramp
    // follows (before any buffer, or with a reset).
    auto changeFormats = [&] {
        const uint32_t which = in.U16();
        for (int k = 0; k < kInputs; ++k) {
            if (!(which >> k & 1)) {
                continue;
            }
            const int choice = in.Byte() % 8;
            if (choice == 0 && bTold) {
                // Another rate is refused and changes nothing.
                const FormatChoice other = MakeChoice(2, 2, false, 0, kRate / 2);
                CASE_CHECK(trace, mixer->SetInputFormat(k, other.Get()) == E_INVALIDARG);
                trace.Add("input %d: another rate refused", k);
                continue;
            }
            const FormatChoice f = choice <= 2 ? out : ChooseFormat(in);
            const bool bNull = choice == 2;
            const HRESULT hr = mixer->SetInputFormat(k, bNull ? nullptr : f.Get());
            CASE_CHECK(trace, hr == (bTold ? S_OK : E_UNEXPECTED));
            if (bTold) {
                formats[k] = bNull ? out : f;
            }
            trace.Add("input %d: format %s%s", k, bNull ? "NULL" : Describe(f).c_str(),
                      bTold ? "" : " (refused: output not told)");
        }
    };
    auto changeLevels = [&] {
        const uint32_t which = in.U16();
        for (int k = 0; k < kInputs; ++k) {
            if (!(which >> k & 1)) {
                continue;
            }
            const int choice = in.Byte() % 8;
            Level level;
            level.bMute = choice == 0;
            level.log2Gain = choice >= 2 ? static_cast<int>(choice) - 5 : 0;  // -3 .. 2
            CASE_CHECK(trace, mixer->SetMute(k, level.bMute) == S_OK);
            const double dB = 20.0 * std::log10(std::ldexp(1.0, level.log2Gain));
            CASE_CHECK(trace, mixer->SetGain(k, dB) == S_OK);
            levels[k] = level;
            trace.Add("input %d: %s, gain 2^%d", k, level.bMute ? "muted" : "on", level.log2Gain);
        }
    };
    changeFormats();
    changeLevels();

    COutputBuffer buffers[2];
    int iBuffer = 0;
    PassModel model;
    int lastInput = -1;
    bool bPassStarted = false;
    const int cPasses = 1 + in.Byte() % kMaxPasses;
    for (int pass = 0; pass < cPasses && !in.Empty(); ++pass) {
        const uint8_t events = in.Byte();
        bool bReset = (events & 1) != 0;
        // A pass that leaves every 8-bit sample at the negative limit leaves
        // the buffer as the filter's clearing does: the mixer cannot see a
        // new pass that starts above it on that buffer, so a reset says so.
        if (bPassStarted && cbOut == 1 && buffers[iBuffer].Length() != 0) {
            const uint8_t* pb = buffers[iBuffer].Data();
            bReset |=
                std::all_of(pb, pb + buffers[iBuffer].Length(), [](uint8_t b) { return b == 0; });
        }
        if (bReset) {
            mixer->Reset();
            trace.Add("Reset");
            if (events & 2) {
                changeLevels();
            }
        }
        if (events & 4) {
            changeFormats();
        }
        if (events & 8) {
            const pcm::KernelSet now =
                pcm::LimitKernelSet(static_cast<pcm::KernelSet>(in.Byte() % 3));
            trace.Add("kernel set %d", static_cast<int>(now));
        }
        if (events & 16) {
            CASE_CHECK(trace, mixer->ResetClippedSamples() == model.ResetCount(cbOut));
            trace.Add("ResetClippedSamples");
        }
        if (events & 32) {
            iBuffer = 1 - iBuffer;
        }
        COutputBuffer& buffer = buffers[iBuffer];
        const size_t cFramesOut = ChooseFrames(in, cbFrameOut);
        const size_t cbExtra = in.Byte() % 8 == 0 ? in.Below(static_cast<uint32_t>(cbFrameOut)) : 0;
        const size_t cbOutput = cFramesOut * static_cast<size_t>(cbFrameOut) + cbExtra;
        buffer.StartPass(cbOutput);
        model.StartPass(cbOut, cFramesOut * static_cast<size_t>(out.format.channels));
        bPassStarted = true;

        // The pass's inputs: any subset in ascending order, at times all above
        // the last input of the pass before; at times an uncontrolled one.
        uint32_t subset = in.U16() & ((1u << kInputs) - 1);
        if (events & 64) {
            subset &= ~((2u << std::max(lastInput, 0)) - 1);
        }
        if (events & 128) {
            subset |= 1u << (kInputs + in.Byte() % kUncontrolled);
        }
        trace.Add("pass %d on buffer %d: %zu frames + %zu bytes, inputs 0x%x", pass, iBuffer,
                  cFramesOut, cbExtra, subset);
        for (int k = 0; k < kInputs + kUncontrolled; ++k) {
            if (!(subset >> k & 1)) {
                continue;
            }
            const FormatChoice& f = formats[k];
            const Level level = k < kInputs ? levels[k] : Level{};
            const int cbFrameIn = f.FrameBytes();
            size_t cFramesIn = cFramesOut;
            switch (in.Byte() % 4) {
                case 0:
                    cFramesIn = ChooseFrames(in, cbFrameOut);
                    break;
                case 1:
                    cFramesIn = cFramesOut > 2 ? cFramesOut - 1 - in.Below(2) : 0;
                    break;
                case 2:
                    cFramesIn = cFramesOut + in.Below(3);
                    break;
                default:
                    break;
            }
            const size_t cbPart =
                in.Byte() % 8 == 0 ? in.Below(static_cast<uint32_t>(cbFrameIn)) : 0;
            std::vector<uint8_t> data =
                ChooseSamples(in, f.format.cb, cFramesIn * static_cast<size_t>(cbFrameIn) + cbPart);
            trace.Add("  input %d: %zu frames + %zu bytes", k, cFramesIn, cbPart);

            static BYTE unused = 0;
            BYTE* const pbData = data.empty() ? &unused : data.data();
            BYTE* const pbFormat = bTold ? nullptr : const_cast<BYTE*>(out.bytes);
            if (in.Byte() % 16 == 0) {
                // A refused call changes nothing: the pass goes on after it.
                const std::vector<uint8_t> before(buffer.Data(), buffer.Data() + cbOutput);
                CASE_CHECK(trace, mixer->MixBuffer(pbData, -1, k, buffer.Data(), pbFormat,
                                                   static_cast<LONG>(cbOutput)) == E_INVALIDARG);
                CASE_CHECK(trace, std::equal(before.begin(), before.end(), buffer.Data()));
                trace.Add("  input %d: refused call", k);
            }
            const HRESULT hr =
                mixer->MixBuffer(pbData, static_cast<LONG>(data.size()), k, buffer.Data(), pbFormat,
                                 static_cast<LONG>(cbOutput));
            const size_t cFrames = std::min(cFramesIn, cFramesOut);
            CASE_CHECK(trace, hr == (cFrames == 0 || level.bMute ? S_FALSE : S_OK));

            // The model: the reference conversion of the whole frames mixed.
            const std::vector<int64_t> samples = korvo_test::Decode(
                f.format.cb,
                std::vector<uint8_t>(data.begin(),
                                     data.begin() + static_cast<long>(cFrames * cbFrameIn)));
            // Samples in the output's own layout pass as they are (the
            // reference's first rule); skipping it keeps executions cheap.
            const bool bSameLayout =
                f.format.cb == cbOut && f.format.channels == out.format.channels &&
                (f.format.mask == 0 || out.format.mask == 0 || f.format.mask == out.format.mask);
            const std::vector<int64_t> converted =
                bSameLayout ? samples : korvo_test::ConvertStream(samples, f.format, out.format);
            for (size_t i = 0; i < converted.size(); ++i) {
                model.sums[i] += level.Apply(converted[i]);
            }
            CheckOutput(trace, out, model, buffer);
            CASE_CHECK(trace, mixer->GetClippedSamples() == model.Shown(cbOut));
            lastInput = k;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput in(data, size);
    RunCase(in);
    return 0;
}
