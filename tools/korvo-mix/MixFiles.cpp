/*
 * Opens the inputs in turn, stops at the first that cannot be read, mixed or buffered, and gathers
 * the largest channel count, width and length as it goes. From those and the options it derives
 * the output format and holds that to the same buffer limit. The result is built in a local set
 * and handed over only on success; a failure writes *pFailure alone. At least one input is
 * required, since the output's rate comes from the first.
 */
#include "tools/korvo-mix/MixFiles.h"

#include "host/filters/PcmSourceFilter.h"
#include "host/wav/WavReader.h"

#include <algorithm>

bool IsMixableWidth(uint16_t wBitsPerSample) {
    return wBitsPerSample == 8 || wBitsPerSample == 16 || wBitsPerSample == 24 ||
           wBitsPerSample == 32;
}

namespace {

// Why a buffer of msBuffer of this format is too large for the sources, or
// nothing when it fits.
std::string BufferTooLarge(const WavFormat& format, uint32_t msBuffer) {
    // The product is formed in 64 bits, so that a large frame count times the frame size cannot
    // wrap round and slip under the limit.
    const uint64_t cbBuffer = uint64_t{FramesPerBuffer(format, msBuffer)} * format.nBlockAlign;
    if (cbBuffer <= kMaxBufferBytes) {
        return std::string();
    }
    return "a buffer of " + std::to_string(msBuffer) + " ms of " + format.Describe() +
           " would take " + std::to_string(cbBuffer) + " bytes; use a shorter --buffer-ms";
}

// "a.wav is 44100 Hz, b.wav is 48000 Hz".
std::string EachRate(const MixOptions& options, const std::vector<MixInput>& inputs) {
    std::string text;
    for (size_t k = 0; k < inputs.size(); ++k) {
        // The two lists run in parallel, so k names the same file in both; the caller waits until
        // every file has been read.
        text += (k == 0 ? "" : ", ") + options.inputs[k].path + " is " +
                std::to_string(inputs[k].format.nSamplesPerSec) + " Hz";
    }
    return text;
}

}  // namespace

bool CheckMixInputs(const MixOptions& options, MixInputSet* pSet, MixFailure* pFailure) {
    MixInputSet set;
    uint16_t nChannels = 0;
    uint16_t wBits = 0;
    bool bRatesDiffer = false;
    for (const MixInputOptions& option : options.inputs) {
        CWavReader reader;
        std::string reason;
        if (!reader.Open(option.path, &reason)) {
            *pFailure = MixFailure{ExitCode::kBadInput, option.path, reason};
            return false;
        }
        MixInput input;
        input.format = reader.Format();
        input.cFrames = reader.Frames();
        input.bDataToEnd = reader.DataRunsToEndOfFile();
        input.cbDropped = reader.DroppedBytes();
        if (!IsMixableWidth(input.format.wBitsPerSample)) {
            *pFailure = MixFailure{
                ExitCode::kBadInput, option.path,
                "cannot mix " + std::to_string(input.format.wBitsPerSample) + "-bit samples"};
            return false;
        }
        reason = BufferTooLarge(input.format, options.msBuffer);
        if (!reason.empty()) {
            *pFailure = MixFailure{ExitCode::kBadInput, option.path, reason};
            return false;
        }
        // Only noted here, so that the message after the loop can list every file's rate. The
        // first file is the reference, and the empty test keeps inputs[0] from being read before
        // it exists.
        bRatesDiffer =
            bRatesDiffer || (!set.inputs.empty() &&
                             input.format.nSamplesPerSec != set.inputs[0].format.nSamplesPerSec);
        nChannels = std::max(nChannels, input.format.nChannels);
        wBits = std::max(wBits, input.format.wBitsPerSample);
        set.cFramesLongest = std::max(set.cFramesLongest, input.cFrames);
        set.inputs.push_back(input);
    }
    if (bRatesDiffer) {
        *pFailure = MixFailure{ExitCode::kBadInput, std::string(),
                               "the sample rates differ (" + EachRate(options, set.inputs) +
                                   "); korvo-mix does not resample: convert the inputs to one "
                                   "rate first"};
        return false;
    }
    if (options.nOutputChannels != 0) {
        nChannels = options.nOutputChannels;
    }
    if (options.wOutputBits != 0) {
        wBits = options.wOutputBits;
    }
    set.format = MakePcmFormat(set.inputs[0].format.nSamplesPerSec, nChannels, wBits);
    set.format.dwChannelMask = StandardChannelMask(nChannels);
    for (const MixInput& input : set.inputs) {
        if (input.format.nChannels == nChannels && input.format.dwChannelMask != 0) {
            set.format.dwChannelMask = input.format.dwChannelMask;
            break;
        }
    }
    // The output can need more than any input: mono 32-bit (4 bytes a frame) with 8-channel 8-bit
    // (8 bytes) gives 8-channel 32-bit, 32 bytes a frame.
    const std::string reason = BufferTooLarge(set.format, options.msBuffer);
    if (!reason.empty()) {
        *pFailure = MixFailure{ExitCode::kBadInput, std::string(), "the output: " + reason};
        return false;
    }
    *pSet = set;
    return true;
}
