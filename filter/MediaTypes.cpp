// The media type rules of the main path and the sizing of the output buffers.
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "dsbase/ComPtr.h"
#include "platform/HResultMacros.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "filter/WaveFormatBlock.h"
#include "mixpin/MixingInputPin.h"

namespace {

// A deep copy of mt into *pCopy whose format storage holds at least cbRoom
// bytes: the bytes past cbFormat are zero and cbFormat is unchanged.
HRESULT CopyWithFormatRoom(const CMediaType& mt, ULONG cbRoom, CMediaType* pCopy) {
    RETURN_IF_FAILED(pCopy->Set(mt));
    if (pCopy->cbFormat >= cbRoom) {
        return S_OK;
    }
    BYTE* const pb = static_cast<BYTE*>(CoTaskMemAlloc(cbRoom));
    if (!pb) {
        return E_OUTOFMEMORY;
    }
    std::memset(pb, 0, cbRoom);
    if (pCopy->pbFormat && pCopy->cbFormat) {
        std::memcpy(pb, pCopy->pbFormat, pCopy->cbFormat);
    }
    CoTaskMemFree(pCopy->pbFormat);
    pCopy->pbFormat = pb;
    return S_OK;
}

// Exchanges two types wholesale, format blocks and pUnk references included.
void SwapMediaTypes(CMediaType& a, CMediaType& b) {
    std::swap(static_cast<AM_MEDIA_TYPE&>(a), static_cast<AM_MEDIA_TYPE&>(b));
}

// One second of mt's audio, at least one block, in whole blocks that fit a
// LONG; 0 without a wave format block.
LONG OneSecondOfAudio(const CMediaType& mt) {
    if (!HasWaveFormatBlock(&mt)) {
        return 0;
    }
    const PCMWAVEFORMAT format = ReadPcmWaveFormat(mt.pbFormat);
    const LONGLONG cbBlock = format.wf.nBlockAlign ? format.wf.nBlockAlign : 1;
    const LONGLONG cbLargest = LONG_MAX - LONG_MAX % cbBlock;
    const LONGLONG cbSecond = cbBlock * format.wf.nSamplesPerSec;
    return static_cast<LONG>(std::max(cbBlock, std::min(cbSecond, cbLargest)));
}

}  // namespace

HRESULT CKorvoAudioMixerFilter::CheckInputType(const CMediaType* mtIn) {
    RETURN_HR_IF(E_POINTER, !mtIn);
    RETURN_HR_IF(E_INVALIDARG, !mtIn->pbFormat);
    RETURN_HR_IF(E_INVALIDARG, !IsEqualGUID(mtIn->majortype, MEDIATYPE_Audio));
    RETURN_HR_IF(E_INVALIDARG, !IsEqualGUID(mtIn->formattype, FORMAT_WaveFormatEx));
    RETURN_HR_IF(E_INVALIDARG, mtIn->cbFormat < kPcmWaveFormatBytes);
    RETURN_HR_IF(E_INVALIDARG, WaveFormatTag(mtIn->pbFormat) != WAVE_FORMAT_PCM);
    RETURN_HR_IF(E_INVALIDARG, !IsSelfConsistentPcm(mtIn->pbFormat));
    return S_OK;
}

HRESULT CKorvoAudioMixerFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    RETURN_HR_IF(E_POINTER, !mtIn || !mtOut);
    if (IsEqualGUID(mtIn->majortype, MEDIATYPE_Audio) && *mtIn == *mtOut) {
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CKorvoAudioMixerFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    RETURN_HR_IF(E_POINTER, !pMediaType);
    if (iPosition == 0) {
        RETURN_HR_IF(E_UNEXPECTED, !m_pInput || !m_pInput->IsConnected());
        return pMediaType->Set(m_pInput->CurrentMediaType());
    }
    // Position 1 is the output's own, which offers no type of its own: an
    // enumerator hands out the empty type it passed in.
    if (iPosition < kFirstMixPosition) {
        return S_OK;
    }
    CMixerFilterMixingInputPin* const pPin = m_MixPins.At(iPosition - kFirstMixPosition);
    RETURN_HR_IF(VFW_S_NO_MORE_ITEMS, !pPin);
    RETURN_HR_IF(E_UNEXPECTED, !pPin->IsConnected());
    return pMediaType->Set(pPin->CurrentMediaType());
}

HRESULT CKorvoAudioMixerFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    RETURN_HR_IF(E_POINTER, !pmt);
    // Copy first, then swap: a copy that fails leaves the stored type as it
    // was, and the connection fails instead of going on without a format.
    CMediaType copy;
    if (direction == PINDIR_INPUT) {
        // The host may read a whole WAVEFORMATEX, cbSize included.
        RETURN_IF_FAILED(CopyWithFormatRoom(*pmt, kWaveFormatExBytes, &copy));
        SwapMediaTypes(m_mtInput, copy);
    } else {
        RETURN_IF_FAILED(copy.Set(*pmt));
        SwapMediaTypes(m_mtOutput, copy);
    }
    return S_OK;
}

HRESULT CKorvoAudioMixerFilter::BreakConnect(PIN_DIRECTION direction) {
    // The rest of the stored type, format block included, stays until the
    // next SetMediaType for that direction.
    CMediaType& mt = direction == PINDIR_INPUT ? m_mtInput : m_mtOutput;
    mt.majortype = GUID_NULL;
    return S_OK;
}

HRESULT CKorvoAudioMixerFilter::MainInputBufferSize(LONG* pcbBuffer) {
    *pcbBuffer = 0;
    ComPtr<IMemAllocator> pInputAllocator;
    RETURN_IF_FAILED(m_pInput->GetAllocator(pInputAllocator.ReleaseAndGetAddressOf()));
    ALLOCATOR_PROPERTIES input = {};
    if (SUCCEEDED(pInputAllocator->GetProperties(&input)) && input.cbBuffer > 0) {
        *pcbBuffer = input.cbBuffer;
    }
    return S_OK;
}

HRESULT CKorvoAudioMixerFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                                 ALLOCATOR_PROPERTIES* pProperties) {
    RETURN_HR_IF(E_UNEXPECTED, !m_pInput || !m_pInput->IsConnected());
    RETURN_HR_IF(E_POINTER, !pAllocator || !pProperties);
    // Written before anything can fail: a second call from DecideAllocator,
    // with the output pin's own allocator, starts from these values.
    pProperties->cBuffers = 1;
    pProperties->cbAlign = 1;

    LONG cbMain = 0;
    RETURN_IF_FAILED(MainInputBufferSize(&cbMain));
    // Before the main input's upstream pin has chosen its allocator, a second
    // of audio: never an empty buffer, and the pause fits it to the main
    // input's once that is known.
    pProperties->cbBuffer = cbMain > 0 ? cbMain : OneSecondOfAudio(m_pInput->CurrentMediaType());

    ALLOCATOR_PROPERTIES actual = {};
    RETURN_IF_FAILED(pAllocator->SetProperties(pProperties, &actual));
    if (actual.cBuffers < pProperties->cBuffers || actual.cbBuffer < pProperties->cbBuffer) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CKorvoAudioMixerFilter::FitOutputBuffersToMainInput() {
    if (!m_pInput || !m_pOutput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        return S_OK;
    }
    IMemAllocator* const pAllocator = m_pOutput->Allocator();
    if (!pAllocator) {
        return S_OK;  // the base pause answers for that
    }
    LONG cbMain = 0;
    RETURN_IF_FAILED(MainInputBufferSize(&cbMain));
    ALLOCATOR_PROPERTIES props = {};
    if (FAILED(pAllocator->GetProperties(&props))) {
        props = ALLOCATOR_PROPERTIES{};
    }
    if (props.cbBuffer > 0 && props.cbBuffer >= cbMain) {
        return S_OK;
    }
    // The count, alignment and prefix downstream agreed to stay.
    props.cBuffers = std::max<LONG>(props.cBuffers, 1);
    props.cbAlign = std::max<LONG>(props.cbAlign, 1);
    props.cbBuffer = cbMain > 0 ? cbMain : OneSecondOfAudio(m_pInput->CurrentMediaType());
    ALLOCATOR_PROPERTIES actual = {};
    RETURN_IF_FAILED(pAllocator->SetProperties(&props, &actual));
    RETURN_HR_IF(VFW_E_BUFFER_OVERFLOW, actual.cbBuffer < cbMain);
    return S_OK;
}
