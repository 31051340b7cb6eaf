/*
 * Turns the checked inputs and the parsed options into a configured mixer before the mix, and into
 * the notes printed ahead of the summary after it. Both functions pair inputs.inputs[k] with
 * options.inputs[k], so the two lists must have the same order and length. Formats and data sizes
 * come from the first list; paths, gains and mutes come from the second.
 */
#include "tools/korvo-mix/MixSetup.h"

#include "host/filters/PcmMediaType.h"
#include "host/filters/PcmSourceFilter.h"

bool CreateMixerFor(const MixOptions& options, const MixInputSet& inputs, CPcmMixer** ppMixer,
                    MixFailure* pFailure) {
    *ppMixer = nullptr;
    const WavFormat& format = inputs.format;
    // The output buffers are the pacing stream's.
    const LONG cbOutputBuffer =
        static_cast<LONG>(FramesPerBuffer(format, options.msBuffer) * format.nBlockAlign);
    const WaveFormatBlock output = MakeWaveFormatBlock(format);
    // Held locally until every input is set, so that the caller never receives a half-configured
    // mixer.
    CPcmMixer* pMixer = nullptr;
    if (FAILED(
            CPcmMixer::Create(output.Get(), CPcmMixer::Mode::kExactSum, cbOutputBuffer, &pMixer))) {
        *pFailure =
            MixFailure{ExitCode::kBadInput, std::string(), "cannot mix into " + format.Describe()};
        return false;
    }
    for (size_t k = 0; k < inputs.inputs.size(); ++k) {
        const LONG iMixInput = static_cast<LONG>(k);
        const WaveFormatBlock input = MakeWaveFormatBlock(inputs.inputs[k].format);
        if (FAILED(pMixer->SetInputFormat(iMixInput, input.Get()))) {
            // *ppMixer is still null here, so the caller could not release this reference.
            pMixer->Release();
            *pFailure = MixFailure{
                ExitCode::kBadInput, options.inputs[k].path,
                "cannot mix " + inputs.inputs[k].format.Describe() + " into " + format.Describe()};
            return false;
        }
        pMixer->SetGain(iMixInput, options.inputs[k].gainDb);
        pMixer->SetMute(iMixInput, options.inputs[k].bMute);
    }
    *ppMixer = pMixer;
    return true;
}

std::string InputNotes(const MixOptions& options, const MixInputSet& inputs) {
    std::string notes;
    for (size_t k = 0; k < inputs.inputs.size(); ++k) {
        const MixInput& input = inputs.inputs[k];
        // Inputs whose header says where the data ends add nothing; if all do, the result is empty
        // and can be printed as it is.
        if (!input.bDataToEnd) {
            continue;
        }
        notes += "korvo-mix: " + options.inputs[k].path +
                 ": the header gives no usable data size; read to the end of the file";
        if (input.cbDropped != 0) {
            notes += ", " + std::to_string(input.cbDropped) + " byte" +
                     (input.cbDropped == 1 ? "" : "s") + " of a partial last frame left out";
        }
        notes += "\n";
    }
    return notes;
}
