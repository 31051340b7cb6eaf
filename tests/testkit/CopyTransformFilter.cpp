/*
 * Passes samples through unchanged by giving both pins the same media type and copying the payload
 * between two buffers. The input type is settled first; GetMediaType then offers that type for the
 * output and CheckTransform holds the pair to equality. DecideBufferSize makes each output buffer
 * at least as large as the input allocator's, which is what gives Transform room for its copy.
 */
#include "CopyTransformFilter.h"

#include <algorithm>
#include <cstring>

namespace {

// {6B0E3C43-2D7A-4F0E-9C51-5A3D0B7E1A03}, a class identifier of our own.
constexpr CLSID kClsidCopyTransform = {
    0x6b0e3c43, 0x2d7a, 0x4f0e, {0x9c, 0x51, 0x5a, 0x3d, 0x0b, 0x7e, 0x1a, 0x03}};

}  // namespace

ComPtr<CCopyTransformFilter> CCopyTransformFilter::Create() {
    return ComPtr<CCopyTransformFilter>(new CCopyTransformFilter());
}

CCopyTransformFilter::CCopyTransformFilter()
    : CTransformFilter(L"copy transform", NULL, kClsidCopyTransform) {}

HRESULT CCopyTransformFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    // Counted before the checks, so a call that fails below is counted too.
    ++m_cTransforms;
    BYTE* pSource = NULL;
    BYTE* pTarget = NULL;
    if (FAILED(pIn->GetPointer(&pSource)) || FAILED(pOut->GetPointer(&pTarget))) {
        return E_POINTER;
    }
    const LONG cb = pIn->GetActualDataLength();
    // Must come before the copy: memcpy has no bound of its own. A length equal to the buffer size
    // still fits.
    if (cb > pOut->GetSize()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    if (cb > 0) {
        std::memcpy(pTarget, pSource, static_cast<size_t>(cb));
    }
    HRESULT hr = pOut->SetActualDataLength(cb);
    if (FAILED(hr)) {
        return hr;
    }
    LONGLONG tStart = 0, tStop = 0;
    // Only S_OK copies the pair; an input without media times still succeeds and leaves the
    // output's untouched.
    if (pIn->GetMediaTime(&tStart, &tStop) == S_OK) {
        pOut->SetMediaTime(&tStart, &tStop);
    }
    return S_OK;
}

HRESULT CCopyTransformFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) {
        return E_POINTER;
    }
    return mtIn->majortype != GUID_NULL ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCopyTransformFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) {
        return E_POINTER;
    }
    return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCopyTransformFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                               ALLOCATOR_PROPERTIES* pprop) {
    if (!pAllocator || !pprop) {
        return E_POINTER;
    }
    ComPtr<IMemAllocator> inputAllocator;
    HRESULT hr = m_pInput->GetAllocator(inputAllocator.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ALLOCATOR_PROPERTIES input = {};
    hr = inputAllocator->GetProperties(&input);
    if (FAILED(hr)) {
        return hr;
    }
    // Downstream's 0 becomes 1 and is raised to 2; a request for 3 becomes 4.
    pprop->cBuffers = std::max<LONG>(pprop->cBuffers + 1, 2);
    pprop->cbBuffer = std::max(pprop->cbBuffer, input.cbBuffer);
    pprop->cbAlign = std::max<LONG>(pprop->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // SetProperties can succeed and still grant less, so the granted values decide.
    return actual.cBuffers >= pprop->cBuffers && actual.cbBuffer >= pprop->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CCopyTransformFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) {
        return E_POINTER;
    }
    if (!m_pInput || !m_pInput->IsConnected()) {
        return E_UNEXPECTED;
    }
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return pMediaType->Set(m_pInput->CurrentMediaType());
}
