// A transform filter for tests: its output carries a copy of each input
// sample's bytes, length and media times (the transform base copies the times
// and flags). It accepts any type with a major type and puts out the same.
#pragma once

#include <atomic>

#include "dsbase/ComPtr.h"
#include "dsbase/TransformFilter.h"
#include "platform/platform.h"

class CCopyTransformFilter : public CTransformFilter {
public:
    static ComPtr<CCopyTransformFilter> Create();

    // Transform calls so far; any thread.
    LONG TransformCount() const { return m_cTransforms.load(); }

    // CTransformFilter
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    // One buffer more than downstream asks for (at least two), each as large as
    // the input allocator's.
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    // Position 0: the input's type.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

private:
    CCopyTransformFilter();
    std::atomic<LONG> m_cTransforms{0};
};
