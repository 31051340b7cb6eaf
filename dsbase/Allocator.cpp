#include "dsbase/Allocator.h"

#include <cstdint>
#include <new>

#include "platform/HResultMacros.h"

namespace {

// Lets a condition variable release and retake a CCritSec that a CAutoLock
// holds once; the waiter must not hold it more than once.
class CCritSecLockable {
public:
    explicit CCritSecLockable(CCritSec* pLock) : m_pLock(pLock) {}
    void lock() KORVO_ACQUIRE(m_pLock) { m_pLock->Lock(); }
    void unlock() KORVO_RELEASE(m_pLock) { m_pLock->Unlock(); }

private:
    CCritSec* m_pLock;
};

bool IsPowerOfTwo(LONG value) {
    return value > 0 && (value & (value - 1)) == 0;
}

}  // namespace

// CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk, phr),
      m_pFreeList(nullptr),
      m_lAllocated(0),
      m_lFree(0),
      m_lCount(0),
      m_lSize(0),
      m_lAlignment(1),
      m_lPrefix(0),
      m_bPropertiesSet(false),
      m_bCommitted(false),
      m_bDecommitInProgress(false),
      m_cDecommits(0) {}

// Derived classes free their samples in their own destructors, where Free()
// still reaches them; by then every sample is back, since each one out holds a
// reference on this object.
CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IMemAllocator)) {
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::CheckSetProperties(const ALLOCATOR_PROPERTIES* pRequest) const {
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (m_lFree != m_lAllocated) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    if (!IsPowerOfTwo(pRequest->cbAlign)) {
        return VFW_E_BADALIGN;
    }
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    return S_OK;
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csAllocator);
    RETURN_IF_FAILED(CheckSetProperties(pRequest));
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bPropertiesSet = true;
    pActual->cBuffers = m_lCount;
    pActual->cbBuffer = m_lSize;
    pActual->cbAlign = m_lAlignment;
    pActual->cbPrefix = m_lPrefix;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csAllocator);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted) {
        return S_OK;
    }
    if (m_bDecommitInProgress) {
        // The samples of the last commit still exist: keep them.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    if (!m_bPropertiesSet || m_lCount <= 0) {
        return VFW_E_SIZENOTSET;
    }
    if (m_lAllocated == 0) {
        RETURN_IF_FAILED(Alloc());
    }
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    CAutoLock lock(&m_csAllocator);
    if (!m_bCommitted) {
        return S_OK;
    }
    m_bCommitted = false;
    ++m_cDecommits;
    if (m_lFree == m_lAllocated) {
        Free();
    } else {
        m_bDecommitInProgress = true;
    }
    m_evFree.notify_all();
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                       REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
    if (!ppBuffer) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    CMediaSample* pSample = nullptr;
    {
        CAutoLock lock(&m_csAllocator);
        CCritSecLockable waitLock(&m_csAllocator);
        const unsigned cDecommits = m_cDecommits;
        for (;;) {
            if (!m_bCommitted || m_cDecommits != cDecommits) {
                return VFW_E_NOT_COMMITTED;
            }
            pSample = RemoveFreeSample();
            if (pSample) {
                break;
            }
            if (dwFlags & AM_GBF_NOWAIT) {
                return VFW_E_TIMEOUT;
            }
            m_evFree.wait(waitLock);
        }
    }
    // Released in ReleaseBuffer when the sample comes back.
    AddRef();
    pSample->m_cRef = 1;
    *ppBuffer = pSample;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer) {
        return E_POINTER;
    }
    CMediaSample* pSample = static_cast<CMediaSample*>(pBuffer);
    if (pSample->m_pAllocator != this) {
        return E_INVALIDARG;
    }
    {
        CAutoLock lock(&m_csAllocator);
        AddFreeSample(pSample);
        FreeIfIdle();
        m_evFree.notify_all();
    }
    // The sample's reference on this allocator, taken in GetBuffer; it may be
    // the last one, so nothing of this object is touched after it.
    Release();
    return S_OK;
}

LONG CBaseAllocator::SamplesAllocated() {
    CAutoLock lock(&m_csAllocator);
    return m_lAllocated;
}

LONG CBaseAllocator::SamplesFree() {
    CAutoLock lock(&m_csAllocator);
    return m_lFree;
}

void CBaseAllocator::FreeIfIdle() {
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
        m_bDecommitInProgress = false;
        Free();
    }
}

void CBaseAllocator::AddFreeSample(CMediaSample* pSample) {
    pSample->m_pNext = m_pFreeList;
    m_pFreeList = pSample;
    ++m_lFree;
}

CMediaSample* CBaseAllocator::RemoveFreeSample() {
    CMediaSample* pSample = m_pFreeList;
    if (pSample) {
        m_pFreeList = pSample->m_pNext;
        pSample->m_pNext = nullptr;
        --m_lFree;
    }
    return pSample;
}

// CMemAllocator

CMemAllocator::CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr), m_pBlock(nullptr) {}

CMemAllocator::~CMemAllocator() {
    CAutoLock lock(&m_csAllocator);
    if (m_lAllocated > 0) {
        // A destructor calls its own class's Free whatever the object was.
        CMemAllocator::Free();
    }
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // The wait's condition variable allocates as it is constructed; no
    // exception may leave CoCreateInstance.
    CUnknown* const pObject = CatchOutOfMemory(
        [&]() -> CUnknown* {
            return new (std::nothrow) CMemAllocator(L"Memory allocator", pUnk, phr);
        },
        static_cast<CUnknown*>(nullptr));
    if (!pObject && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pObject;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csAllocator);
    RETURN_IF_FAILED(CheckSetProperties(pRequest));
    const int64_t align = pRequest->cbAlign;
    const int64_t stride =
        (static_cast<int64_t>(pRequest->cbPrefix) + pRequest->cbBuffer + align - 1) / align * align;
    if (stride > INT32_MAX) {
        return E_INVALIDARG;
    }
    ALLOCATOR_PROPERTIES rounded = *pRequest;
    rounded.cbBuffer = static_cast<LONG>(stride - pRequest->cbPrefix);
    return CBaseAllocator::SetProperties(&rounded, pActual);
}

HRESULT CMemAllocator::Alloc() {
    const uint64_t align = static_cast<uint64_t>(m_lAlignment);
    const uint64_t stride =
        (static_cast<uint64_t>(m_lPrefix) + static_cast<uint64_t>(m_lSize) + align - 1) / align *
        align;
    // Room to move the first buffer's start up to the alignment.
    const uint64_t total = stride * static_cast<uint64_t>(m_lCount) + align - 1;
    if (total > static_cast<uint64_t>(SIZE_MAX)) {
        return E_OUTOFMEMORY;
    }
    BYTE* pBlock = new (std::nothrow) BYTE[static_cast<size_t>(total)];
    if (!pBlock) {
        return E_OUTOFMEMORY;
    }
    const uintptr_t firstData =
        (reinterpret_cast<uintptr_t>(pBlock) + m_lPrefix + align - 1) / align * align;
    BYTE* pFirst = pBlock + (firstData - reinterpret_cast<uintptr_t>(pBlock));
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hr = S_OK;
        CMediaSample* pSample = new (std::nothrow) CMediaSample(
            L"Memory sample", this, &hr, pFirst + static_cast<size_t>(stride) * i, m_lSize);
        if (!pSample) {
            m_pBlock = pBlock;
            Free();
            return E_OUTOFMEMORY;
        }
        ++m_lAllocated;
        AddFreeSample(pSample);
    }
    m_pBlock = pBlock;
    return S_OK;
}

void CMemAllocator::Free() {
    while (CMediaSample* pSample = RemoveFreeSample()) {
        delete pSample;
    }
    m_lAllocated = 0;
    delete[] m_pBlock;
    m_pBlock = nullptr;
}

// CreateMemoryAllocator

#if !defined(_WIN32)
namespace {

// The class table's creation function for CLSID_MemoryAllocator.
HRESULT CreateMemAllocatorObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // An aggregated object can hand its outer object only its own IUnknown.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    HRESULT hr = S_OK;
    CUnknown* pObject = CMemAllocator::CreateInstance(pUnkOuter, &hr);
    if (!pObject) {
        return hr;
    }
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    pObject->NonDelegatingRelease();
    return hr;
}

// This binary's registration of the class, for as long as the binary is
// loaded. The class table lives in the platform library and outlives a
// module that CoFreeUnusedLibraries unloads: the module takes its code out
// of the table as it goes (a function-local static is destroyed when its
// binary is unloaded), and a registration of the host's own, made before,
// answers again.
class CAllocatorClassRegistration {
public:
    CAllocatorClassRegistration()
        : m_hr(KorvoRegisterBuiltinClass(CLSID_MemoryAllocator, CreateMemAllocatorObject)) {}
    ~CAllocatorClassRegistration() {
        if (SUCCEEDED(m_hr)) {
            KorvoRevokeBuiltinClass(CLSID_MemoryAllocator, CreateMemAllocatorObject);
        }
    }
    CAllocatorClassRegistration(const CAllocatorClassRegistration&) = delete;
    CAllocatorClassRegistration& operator=(const CAllocatorClassRegistration&) = delete;

    HRESULT Result() const { return m_hr; }

private:
    const HRESULT m_hr;
};

}  // namespace
#endif

HRESULT RegisterMemoryAllocatorClass() {
#if defined(_WIN32)
    return S_OK;
#else
    // Once per loaded binary: a test that unregisters the class on purpose
    // must find it gone afterwards.
    static const CAllocatorClassRegistration s_registration;
    return s_registration.Result();
#endif
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAlloc) {
    if (!ppAlloc) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    RETURN_IF_FAILED(RegisterMemoryAllocatorClass());
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAlloc));
}

HRESULT CreateOwnMemoryAllocator(IMemAllocator** ppAlloc) {
    if (!ppAlloc) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    HRESULT hr = S_OK;
    CUnknown* pObject = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!pObject) {
        return hr;
    }
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    pObject->NonDelegatingRelease();
    return hr;
}
