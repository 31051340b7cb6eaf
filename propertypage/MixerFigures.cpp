/*
 * Takes one snapshot of a mixer: the filter's statistics, those of its inputs, the two settings
 * and the inputs' formats. Read gathers the numbers in locals and stores them at the end, while
 * m_formats lives on from one Read to the next as a cache, which Clear empties when the filter
 * changes.
 */
#include "propertypage/MixerFigures.h"

#include "dsbase/MediaType.h"
#include "platform/HResultMacros.h"
#include "propertypage/FigureText.h"

// Leaves m_inputs as it was, so FormatText has no entry to return until a Read succeeds.
void CMixerFigures::Clear() {
    m_formats.clear();
}

HRESULT CMixerFigures::Read(IKorvoAudioMixerStatistics* pStatistics, IBaseFilter* pFilter) {
    RETURN_HR_IF(E_POINTER, !pStatistics);
    KORVO_MIXER_FILTER_STATISTICS filter = {};
    filter.cbSize = sizeof(filter);
    RETURN_IF_FAILED(pStatistics->GetFilterStatistics(&filter));
    // A count of zero or below gives no inputs instead of a huge size after conversion to
    // unsigned.
    std::vector<KORVO_MIXER_INPUT_STATISTICS> inputs(filter.cMixInputs > 0 ? filter.cMixInputs : 0);
    for (size_t k = 0; k < inputs.size(); ++k) {
        inputs[k].cbSize = sizeof(inputs[k]);
        RETURN_IF_FAILED(pStatistics->GetInputStatistics(static_cast<LONG>(k), &inputs[k]));
    }
    DWORD dwMaxWait = INFINITE;
    BOOL bStrict = FALSE;
    RETURN_IF_FAILED(pStatistics->GetMaxWait(&dwMaxWait));
    RETURN_IF_FAILED(pStatistics->GetStrictFormat(&bStrict));

    // GetState answers without the filter's lock; a filter that is not
    // stopped keeps its connections, so the formats read before still hold.
    FILTER_STATE state = State_Running;
    // Without a filter, or when GetState fails, this is false and formats already known are kept.
    const bool bStopped =
        pFilter && SUCCEEDED(pFilter->GetState(0, &state)) && state == State_Stopped;
    m_formats.resize(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        CFormat& format = m_formats[k];
        if (!inputs[k].bConnected) {
            format.bKnown = false;
            format.text = L"not connected";
        } else if (!format.bKnown || bStopped) {
            format.text = pFilter ? ReadFormat(pFilter, static_cast<LONG>(k)) : L"connected";
            format.bKnown = pFilter != nullptr;
        }
    }
    // The last early return lies above the first change to m_formats, so a failed call leaves the
    // previous snapshot whole.
    m_filter = filter;
    m_inputs = std::move(inputs);
    m_dwMaxWait = dwMaxWait;
    m_bStrict = bStrict != FALSE;
    return S_OK;
}

std::wstring CMixerFigures::ReadFormat(IBaseFilter* pFilter, LONG k) {
    WCHAR name[32];
    KorvoMixingInputName(static_cast<int>(k), name);
    ComPtr<IPin> pin;
    if (FAILED(pFilter->FindPin(name, pin.ReleaseAndGetAddressOf()))) {
        return L"connected";
    }
    CMediaType mt;
    if (pin->ConnectionMediaType(&mt) != S_OK) {
        return L"connected";
    }
    if (!IsEqualGUID(*mt.FormatType(), FORMAT_WaveFormatEx)) {
        return L"not a wave format";
    }
    return FormatInWords(mt.Format(), mt.FormatLength());
}
