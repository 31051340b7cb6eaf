// CScriptedPin: a pin on the base class under test whose hooks log what they
// run and answer what the test's script says.
#pragma once

#include <string>
#include <vector>

#include "TestTypes.h"
#include "dsbase/BaseFilter.h"
#include "dsbase/BasePin.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "platform/platform.h"
#include "testkit/CallLog.h"

namespace dsbase_test {

// Hook results a test pin answers, and the log it writes.
struct CPinScript {
    HRESULT hrCheckConnect = S_OK;
    HRESULT hrCheckMediaType = S_OK;  // for types the pin accepts
    HRESULT hrSetMediaType = S_OK;
    HRESULT hrCompleteConnect = S_OK;
    HRESULT hrBreakConnect = S_OK;
    HRESULT hrActive = S_OK;
    HRESULT hrInactive = S_OK;
    HRESULT hrRun = S_OK;
    std::vector<GUID> accepted;  // empty: every type passes to hrCheckMediaType
    std::vector<GUID> offered;   // GetMediaType list, by major type
};

// A CBasePin of either direction whose hooks log and answer from a script.
class CScriptedPin : public CBasePin {
public:
    // pLog may be NULL: nothing is logged.
    CScriptedPin(CBaseFilter* pFilter, CCritSec* pLock, LPCWSTR pName, PIN_DIRECTION dir,
                 CCallLog* pLog);

    HRESULT CheckConnect(IPin* pPin) override KORVO_REQUIRES(m_pLock) {
        Log("CheckConnect");
        if (FAILED(m_script.hrCheckConnect)) {
            return m_script.hrCheckConnect;
        }
        return CBasePin::CheckConnect(pPin);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        Log("CheckMediaType " + TypeName(pmt));
        if (!m_script.accepted.empty()) {
            bool bFound = false;
            for (const GUID& g : m_script.accepted) {
                bFound = bFound || IsEqualGUID(g, pmt->majortype);
            }
            if (!bFound) {
                return E_FAIL;
            }
        }
        return m_script.hrCheckMediaType;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override KORVO_REQUIRES(m_pLock) {
        Log("SetMediaType " + TypeName(pmt));
        if (FAILED(m_script.hrSetMediaType)) {
            return m_script.hrSetMediaType;
        }
        return CBasePin::SetMediaType(pmt);
    }
    HRESULT CompleteConnect(IPin* pPin) override KORVO_REQUIRES(m_pLock) {
        Log("CompleteConnect");
        if (FAILED(m_script.hrCompleteConnect)) {
            return m_script.hrCompleteConnect;
        }
        return CBasePin::CompleteConnect(pPin);
    }
    HRESULT BreakConnect() override KORVO_REQUIRES(m_pLock) {
        Log("BreakConnect");
        return m_script.hrBreakConnect;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0 || iPosition >= static_cast<int>(m_script.offered.size())) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *pmt = MakeType(m_script.offered[static_cast<size_t>(iPosition)]);
        return S_OK;
    }
    HRESULT Active() override KORVO_REQUIRES(m_pLock) {
        Log("Active");
        return m_script.hrActive;
    }
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock) {
        Log("Inactive");
        return m_script.hrInactive;
    }
    HRESULT Run(REFERENCE_TIME) override KORVO_REQUIRES(m_pLock) {
        Log("Run");
        return m_script.hrRun;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    static std::string TypeName(const AM_MEDIA_TYPE* pmt) {
        if (IsEqualGUID(pmt->majortype, kMajorA)) {
            return "A";
        }
        if (IsEqualGUID(pmt->majortype, kMajorB)) {
            return "B";
        }
        if (IsEqualGUID(pmt->majortype, kMajorC)) {
            return "C";
        }
        return "?";
    }
    // Test access to the connection state the base keeps.
    const CMediaType& Type() const { return m_mt; }

    CPinScript m_script;

private:
    void Log(const std::string& what);
    CCallLog* m_pLog;
};

inline CScriptedPin::CScriptedPin(CBaseFilter* pFilter, CCritSec* pLock, LPCWSTR pName,
                                  PIN_DIRECTION dir, CCallLog* pLog)
    : CBasePin(L"scripted pin", pFilter, pLock, nullptr, pName, dir), m_pLog(pLog) {}

inline void CScriptedPin::Log(const std::string& what) {
    if (m_pLog) {
        char name[64] = {};
        for (size_t i = 0; i < sizeof(name) - 1 && m_pName && m_pName[i]; ++i) {
            name[i] = static_cast<char>(m_pName[i]);
        }
        m_pLog->Add(std::string(name) + "." + what);
    }
}

}  // namespace dsbase_test
