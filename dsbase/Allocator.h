// Sample allocators: CBaseAllocator keeps the pool of CMediaSample objects and
// the commit state; CMemAllocator gives them buffers carved from one block of
// memory. CreateMemoryAllocator is how every pin gets a new allocator.
#pragma once

#include <condition_variable>

#include "dsbase/CritSec.h"
#include "dsbase/MediaSample.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"

// The pool and its life cycle:
// - SetProperties only while decommitted with every sample back;
// - Commit makes the samples (through Alloc) and lets GetBuffer hand them out;
// - Decommit stops GetBuffer at once (waiters get VFW_E_NOT_COMMITTED) and
//   frees the samples (through Free) as soon as the last outstanding one is
//   back; a Commit before that keeps them.
// Every sample handed out holds a reference on the allocator, so an allocator
// outlives its samples whoever releases it first.
//
// Threads: every method may be called from any thread. m_csAllocator guards
// the members below; the Alloc and Free hooks run while it is held.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator
    // pActual receives the properties in force afterwards (which an allocator
    // may round up). VFW_E_ALREADY_COMMITTED while committed,
    // VFW_E_BUFFERS_OUTSTANDING while samples of an earlier commit are out,
    // VFW_E_BADALIGN for an alignment that is not a power of two, E_INVALIDARG
    // for a negative count, size or prefix.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    // VFW_E_SIZENOTSET before SetProperties or with no buffers asked for;
    // E_OUTOFMEMORY (and still decommitted) when the buffers cannot be made.
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // *ppBuffer receives a sample with one reference, which the caller owns.
    // Waits while every sample is out, unless dwFlags has AM_GBF_NOWAIT
    // (VFW_E_TIMEOUT then). VFW_E_NOT_COMMITTED when not committed, or when a
    // Decommit happens during the wait. The times are hints and not stored.
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    // Called by CMediaSample::Release when the sample's count reaches zero;
    // pBuffer must be a sample of this allocator.
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    // Samples made by the current commit, and those of them not handed out.
    LONG SamplesAllocated();
    LONG SamplesFree();

protected:
    // Makes m_lCount samples of m_lSize bytes and puts them on the free list
    // (AddFreeSample). Runs under m_csAllocator with no samples present. On
    // failure it leaves nothing behind and answers the error (E_OUTOFMEMORY).
    virtual HRESULT Alloc() KORVO_REQUIRES(m_csAllocator) = 0;
    // Destroys every sample (all are on the free list) and their memory. Runs
    // under m_csAllocator; afterwards no samples are present.
    virtual void Free() KORVO_REQUIRES(m_csAllocator) = 0;

    // The checks of SetProperties that every allocator makes first, in order;
    // call under m_csAllocator.
    HRESULT CheckSetProperties(const ALLOCATOR_PROPERTIES* pRequest) const
        KORVO_REQUIRES(m_csAllocator);

    // Helpers for Alloc and Free, under m_csAllocator. Alloc counts each sample
    // it makes in m_lAllocated; Free sets m_lAllocated back to zero.
    void AddFreeSample(CMediaSample* pSample) KORVO_REQUIRES(m_csAllocator);
    CMediaSample* RemoveFreeSample() KORVO_REQUIRES(m_csAllocator);

    CCritSec m_csAllocator;
    // Signalled (under m_csAllocator) when a sample comes back or a Decommit
    // happens; GetBuffer waits on it.
    std::condition_variable_any m_evFree;

    // Samples not handed out, linked through m_pNext.
    CMediaSample* m_pFreeList KORVO_GUARDED_BY(m_csAllocator);
    LONG m_lAllocated KORVO_GUARDED_BY(m_csAllocator);  // samples that exist
    LONG m_lFree KORVO_GUARDED_BY(m_csAllocator);       // samples on m_pFreeList
    // The properties: number of buffers, bytes per buffer, alignment of each
    // buffer, bytes reserved before each buffer.
    LONG m_lCount KORVO_GUARDED_BY(m_csAllocator);
    LONG m_lSize KORVO_GUARDED_BY(m_csAllocator);
    LONG m_lAlignment KORVO_GUARDED_BY(m_csAllocator);
    LONG m_lPrefix KORVO_GUARDED_BY(m_csAllocator);
    bool m_bPropertiesSet KORVO_GUARDED_BY(m_csAllocator);
    bool m_bCommitted KORVO_GUARDED_BY(m_csAllocator);
    bool m_bDecommitInProgress KORVO_GUARDED_BY(m_csAllocator);  // decommitted, samples still out
    // Counts Decommit calls so that a waiter sees one even if a Commit follows
    // before it wakes.
    unsigned m_cDecommits KORVO_GUARDED_BY(m_csAllocator);

private:
    // Frees the samples once every one is back from a decommitted allocator.
    void FreeIfIdle() KORVO_REQUIRES(m_csAllocator);
};

// The allocator behind CLSID_MemoryAllocator: one block for all the buffers,
// each buffer's start aligned to cbAlign with cbPrefix bytes before it.
// SetProperties rounds cbBuffer up so that prefix + buffer is a multiple of the
// alignment.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // Class factory entry: a new CMemAllocator with no reference taken, or NULL
    // (*phr E_OUTOFMEMORY).
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;

protected:
    // CBaseAllocator
    HRESULT Alloc() override KORVO_REQUIRES(m_csAllocator);
    void Free() override KORVO_REQUIRES(m_csAllocator);

private:
    BYTE* m_pBlock KORVO_GUARDED_BY(m_csAllocator);  // owned
};

// A new memory allocator through CoCreateInstance(CLSID_MemoryAllocator), so
// that the system's allocator serves on Windows and ours natively (registered
// once, thread-safely, with the platform's built-in classes before the first
// creation). *ppAlloc receives one reference, owned by the caller.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAlloc);

// A new CMemAllocator of this binary, whatever CLSID_MemoryAllocator names:
// for pins that bring their own allocator instead of the system's. *ppAlloc
// receives one reference, owned by the caller.
HRESULT CreateOwnMemoryAllocator(IMemAllocator** ppAlloc);

// Natively, puts CMemAllocator in the platform's class table for
// CLSID_MemoryAllocator, once per loaded binary (later calls answer the first
// result), and takes it out again when the binary (a module) is unloaded; on
// Windows S_OK with nothing done. For code that calls
// CoCreateInstance(CLSID_MemoryAllocator) without CreateMemoryAllocator.
HRESULT RegisterMemoryAllocatorClass();
