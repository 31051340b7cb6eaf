#include "tools/korvo-mix/MixFiles.h"

#include "host/filters/PcmSourceFilter.h"
#include "host/wav/WavReader.h"

bool IsMixableWidth(uint16_t wBitsPerSample) {
    return wBitsPerSample == 8 || wBitsPerSample == 16 || wBitsPerSample == 24 ||
           wBitsPerSample == 32;
}

bool CheckMixInputs(const MixOptions& options, MixInputSet* pSet, MixFailure* pFailure) {
    MixInputSet set;
    std::string firstPath;
    for (const MixInputOptions& input : options.inputs) {
        CWavReader reader;
        std::string reason;
        if (!reader.Open(input.path, &reason)) {
            *pFailure = MixFailure{ExitCode::kBadInput, input.path, reason};
            return false;
        }
        const WavFormat& format = reader.Format();
        if (!IsMixableWidth(format.wBitsPerSample)) {
            *pFailure =
                MixFailure{ExitCode::kBadInput, input.path,
                           "cannot mix " + std::to_string(format.wBitsPerSample) + "-bit samples"};
            return false;
        }
        const uint64_t cbBuffer =
            uint64_t{FramesPerBuffer(format, options.msBuffer)} * format.nBlockAlign;
        if (cbBuffer > kMaxBufferBytes) {
            *pFailure =
                MixFailure{ExitCode::kBadInput, input.path,
                           "a buffer of " + std::to_string(options.msBuffer) + " ms of " +
                               format.Describe() + " would take " + std::to_string(cbBuffer) +
                               " bytes; use a shorter "
                               "--buffer-ms"};
            return false;
        }
        if (set.frames.empty()) {
            set.format = format;
            firstPath = input.path;
        } else if (format != set.format) {
            *pFailure = MixFailure{ExitCode::kBadInput, input.path,
                                   "format differs from " + firstPath + ": " +
                                       DescribeFormatDifference(format, set.format) + " (" +
                                       format.Describe() + " vs " + set.format.Describe() + ")"};
            return false;
        }
        set.frames.push_back(reader.Frames());
        if (reader.Frames() > set.cFramesLongest) {
            set.cFramesLongest = reader.Frames();
        }
    }
    *pSet = set;
    return true;
}
