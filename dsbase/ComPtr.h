// A small owning pointer for COM interfaces: one reference per ComPtr, taken on
// copy and given back on destruction or reassignment. Not thread-safe itself:
// one ComPtr object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/platform.h"

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference of its own on p (AddRef).
    explicit ComPtr(T* p) : m_p(p) {
        if (m_p) {
            m_p->AddRef();
        }
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) {
            ComPtr(other).Swap(*this);
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Releases the held reference, if any.
    void Reset() {
        T* p = m_p;
        m_p = nullptr;
        if (p) {
            p->Release();
        }
    }
    // Adopts a reference that the caller already owns (no AddRef).
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    // Gives the held reference to the caller, who must release it.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    // For out-parameters that hand over a reference: releases the held one first.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &m_p;
    }
    // The same as the void** that QueryInterface and CoCreateInstance take.
    void** ReleaseAndGetVoidAddressOf() {
        return reinterpret_cast<void**>(ReleaseAndGetAddressOf());
    }
    // Hands out the pointer with a reference added for the caller.
    HRESULT CopyTo(T** pp) const {
        if (!pp) {
            return E_POINTER;
        }
        *pp = m_p;
        if (m_p) {
            m_p->AddRef();
        }
        return S_OK;
    }
    // QueryInterface for riid into *ppOther (which releases what it held).
    template <class U>
    HRESULT As(REFIID riid, ComPtr<U>* ppOther) const {
        if (!ppOther) {
            return E_POINTER;
        }
        if (!m_p) {
            ppOther->Reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(riid, ppOther->ReleaseAndGetVoidAddressOf());
    }

    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

private:
    T* m_p = nullptr;
};
