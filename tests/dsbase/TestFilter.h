// CTestFilter: a filter on the base class under test that owns the pins a test
// adds and records how its pins are asked for.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "ScriptedPin.h"
#include "TestTypes.h"
#include "dsbase/BaseFilter.h"
#include "dsbase/BasePin.h"
#include "dsbase/CritSec.h"
#include "platform/platform.h"
#include "testkit/CallLog.h"

namespace dsbase_test {

// A filter owning the pins a test adds. GetPinCount answers m_cPins (the
// number of pins unless the test sets it) and GetPin logs each request.
class CTestFilter : public CBaseFilter {
public:
    explicit CTestFilter(LPUNKNOWN pUnk = nullptr)
        : CBaseFilter(L"test filter", pUnk, &m_csFilter, kMajorA) {}
    ~CTestFilter() override {
        for (CBasePin* pPin : m_pins) {
            delete pPin;
        }
    }

    template <class TPin, class... Args>
    TPin* AddPin(Args&&... args) {
        TPin* const pPin = new TPin(std::forward<Args>(args)...);
        m_pins.push_back(pPin);
        m_cPins = static_cast<int>(m_pins.size());
        return pPin;
    }
    CScriptedPin* AddScriptedPin(LPCWSTR pName, PIN_DIRECTION dir, CCallLog* pLog) {
        return AddPin<CScriptedPin>(this, &m_csFilter, pName, dir, pLog);
    }

    int GetPinCount() override {
        ++m_cGetPinCount;
        return m_cPins;
    }
    CBasePin* GetPin(int n) override {
        m_getPinCalls.push_back(n);
        if (n < 0 || n >= static_cast<int>(m_pins.size())) {
            return nullptr;
        }
        return m_pins[static_cast<size_t>(n)];
    }

    FILTER_STATE State() const { return m_State; }
    void SetState(FILTER_STATE state) { m_State = state; }
    LONG RefCount() const { return m_cRef; }
    IMediaEventSink* Sink() const { return m_pSink; }
    REFERENCE_TIME StartTime() const {
        CAutoLock lock(m_pLock);
        return m_tStart;
    }

    CCritSec m_csFilter;
    std::vector<CBasePin*> m_pins;
    int m_cPins = 0;
    std::atomic<int> m_cGetPinCount{0};
    std::vector<int> m_getPinCalls;
};

}  // namespace dsbase_test
