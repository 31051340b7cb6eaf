// COM for the calling thread for the life of the object: every thread of a
// test that creates system objects (CoCreateInstance; under Wine the memory
// allocator among them) needs one.
#pragma once

#include "platform/platform.h"

class CComInit {
public:
    explicit CComInit(DWORD dwCoInit = COINIT_MULTITHREADED)
        : m_hr(CoInitializeEx(NULL, dwCoInit)) {}
    ~CComInit() {
        if (SUCCEEDED(m_hr)) {
            CoUninitialize();
        }
    }
    CComInit(const CComInit&) = delete;
    CComInit& operator=(const CComInit&) = delete;

    // S_OK, or S_FALSE when the thread already had COM; failures as
    // CoInitializeEx answers them.
    HRESULT Result() const { return m_hr; }

private:
    const HRESULT m_hr;
};
