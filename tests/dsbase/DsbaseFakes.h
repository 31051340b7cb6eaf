// Small hand-written fakes for the base-class tests: a graph that records
// events, samples and allocators whose every answer a test can set, a
// downstream input pin, and pins and filters built on the classes under test
// that log the hooks they run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsbase/BaseFilter.h"
#include "dsbase/BaseInputPin.h"
#include "dsbase/BaseOutputPin.h"
#include "dsbase/BasePin.h"
#include "dsbase/MediaType.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"
#include "testkit/CountedFake.h"
#include "testkit/FakePeerPin.h"
#include "testkit/FakeSample.h"

namespace dsbase_test {

// Test media types: distinct major types, each with a small format block.
inline const GUID kMajorA = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
// Differs from the other major types only in the second field, so a comparison that looked at the
// first field alone would mix them up.
inline const GUID kMajorB = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kMajorC = {0x1a2b3c4d, 0x0003, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kSubtype = {0x1a2b3c4d, 0x0010, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kFormat = {0x1a2b3c4d, 0x0020, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

// Builds a complete type: major type, shared subtype and format type, and a four-byte block. Two
// calls with the same arguments give equal types, which the tests use to compute the expected
// result; a different formatByte gives a type that differs in its block alone.
inline CMediaType MakeType(const GUID& major, BYTE formatByte = 0x11) {
    CMediaType mt(&major);
    mt.SetSubtype(&kSubtype);
    mt.SetFormatType(&kFormat);
    const BYTE format[4] = {formatByte, 2, 3, 4};
    mt.SetFormat(format, sizeof(format));
    return mt;
}

// Waits for pred with a deadline; false when it never held.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // A steady clock, so a change of the system time can neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it is evaluated at least once even with a
    // limit of zero, and a condition that has come true late still counts. pred runs over and over
    // on the calling thread and must do its own locking.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Records every line any fake appends; shared by the fakes of one test.
class CCallLog {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    // Returns a copy made under the lock, so a test can walk the lines while other threads keep
    // adding.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Reference counting for fakes the test owns: never deletes itself, so a test
// can check the count it ends with.
class CFakeRefCount : public CCountedFake {
public:
    CFakeRefCount() : CCountedFake("a dsbase fake") {}
    // Named apart from AddRef and Release so that a fake can forward its COM overrides here, with
    // one count behind all the interfaces it implements.
    ULONG AddRefImpl() { return CountAddRef(); }
    ULONG ReleaseImpl() { return CountRelease(); }
};

// A graph: IFilterGraph (every method E_NOTIMPL) and IMediaEventSink, which
// records the events.
class CFakeGraph : public IFilterGraph, public IMediaEventSink, public CFakeRefCount {
public:
    // The parameters are stored as plain numbers. If one carries a pointer, nothing here
    // references or frees what it points to.
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    // IUnknown is answered through IFilterGraph. Both interfaces derive from IUnknown, so the cast
    // needs one definite path, and COM expects the same IUnknown pointer on every query of one
    // object.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
            *ppv = static_cast<IFilterGraph*>(this);
        } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
            *ppv = static_cast<IMediaEventSink*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRefImpl();
        return S_OK;
    }
    // One override serves both interface bases, so a reference taken through either lands in the
    // same count.
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({EventCode, EventParam1, EventParam2});
        return S_OK;
    }

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// An allocator whose answers the test sets. GetBuffer hands out m_pSample (or
// fails when it is NULL). Owned by the test.
class CFakeAllocator : public IMemAllocator, public CFakeRefCount {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = static_cast<IMemAllocator*>(this);
            AddRefImpl();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override {
        // The call is counted and the request stored before the answer is chosen, so a test can
        // inspect what a refused caller asked for. m_props changes only on acceptance.
        ++m_cSetProperties;
        m_lastRequest = *pRequest;
        if (FAILED(m_hrSetProperties)) {
            return m_hrSetProperties;
        }
        m_props = *pRequest;
        *pActual = m_props;
        return S_OK;
    }
    // All zeros until a SetProperties call was accepted or the test filled m_props.
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
        *pProps = m_props;
        return S_OK;
    }
    STDMETHODIMP Commit() override {
        // Counted even when m_hrCommit is a failure. Nothing else changes, so GetBuffer works the
        // same whether or not Commit was called.
        ++m_cCommit;
        return m_hrCommit;
    }
    STDMETHODIMP Decommit() override {
        ++m_cDecommit;
        // Runs inside the call, on the caller's thread and under whatever locks the caller holds,
        // so the test can observe the caller's state at the moment of decommit.
        if (m_onDecommit) {
            m_onDecommit();
        }
        return m_hrDecommit;
    }
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                           DWORD dwFlags) override {
        ++m_cGetBuffer;
        // Keeps only whether the pointers were given, not the times behind them.
        m_bGotStart = pStart != nullptr;
        m_bGotEnd = pEnd != nullptr;
        m_dwGetBufferFlags = dwFlags;
        *ppBuffer = m_pSample;
        // The out pointer has been set to null by then. The error depends on m_pSample alone, not
        // on the commit count.
        if (!m_pSample) {
            return VFW_E_NOT_COMMITTED;
        }
        // The reference is for the caller, who must release it. The allocator itself holds
        // m_pSample as a plain pointer, so the test keeps the sample alive.
        m_pSample->AddRef();
        return S_OK;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

    HRESULT m_hrSetProperties = S_OK;
    HRESULT m_hrCommit = S_OK;
    HRESULT m_hrDecommit = S_OK;
    ALLOCATOR_PROPERTIES m_props = {};
    ALLOCATOR_PROPERTIES m_lastRequest = {};
    std::function<void()> m_onDecommit;
    IMediaSample* m_pSample = nullptr;
    int m_cSetProperties = 0;
    // Atomic, so a test may poll the commit counts while another thread works. The plain counters
    // around them have no such protection.
    std::atomic<int> m_cCommit{0};
    std::atomic<int> m_cDecommit{0};
    int m_cGetBuffer = 0;
    bool m_bGotStart = false;
    bool m_bGotEnd = false;
    DWORD m_dwGetBufferFlags = 0;
};

// Hook results a test pin answers, and the log it writes.
struct CPinScript {
    // For CheckConnect, SetMediaType and CompleteConnect only a failure code has an effect, as
    // otherwise the base class gives the answer. The other results are returned exactly as set, so
    // S_FALSE can be scripted there.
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

class CTestFilter;

// A CBasePin of either direction whose hooks log and answer from a script.
class CScriptedPin : public CBasePin {
public:
    CScriptedPin(CTestFilter* pFilter, CCritSec* pLock, LPCWSTR pName, PIN_DIRECTION dir,
                 CCallLog* pLog);

    // Logs before anything can fail, so a refused call still leaves its line. A scripted failure
    // skips the base; otherwise the base can still refuse, for instance a peer of the same
    // direction. The caller must hold the pin's lock, as for the other hooks marked this way.
    HRESULT CheckConnect(IPin* pPin) override KORVO_REQUIRES(m_pLock) {
        Log("CheckConnect");
        if (FAILED(m_script.hrCheckConnect)) {
            return m_script.hrCheckConnect;
        }
        return CBasePin::CheckConnect(pPin);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        Log("CheckMediaType " + TypeName(pmt));
        // Compares major types only. With accepted set to C, type A gets E_FAIL whatever
        // hrCheckMediaType says, and C gets hrCheckMediaType.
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
        // On a scripted failure the base is not called and stores no type.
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
            // This is a success code, so a caller has to compare with S_OK to find the end of the
            // list. With A and B offered, positions 0 and 1 give a type; 2 and negative positions
            // end up here.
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
        // Also the answer for GUID_NULL, so a log line with a question mark points to a type that
        // is not one of the three.
        return "?";
    }
    // Test access to the connection state the base keeps.
    const CMediaType& Type() const { return m_mt; }

    CPinScript m_script;

private:
    void Log(const std::string& what);
    // Not owned, and may be null for a pin that should not log. The log must outlive the pin.
    CCallLog* m_pLog;
};

// A filter owning the pins a test adds. GetPinCount answers m_cPins (the
// number of pins unless the test sets it) and GetPin logs each request.
class CTestFilter : public CBaseFilter {
public:
    explicit CTestFilter(LPUNKNOWN pUnk = nullptr)
        : CBaseFilter(L"test filter", pUnk, &m_csFilter, kMajorA) {}
    // The filter owns its pins, so pointers returned by AddPin are dangling after this. Without
    // the deletion the pins would show up in the live-object count.
    ~CTestFilter() override {
        for (CBasePin* pPin : m_pins) {
            delete pPin;
        }
    }

    // Creates a pin from the given arguments and hands it to the filter, which deletes it. The
    // returned pointer is for use only as long as the filter lives.
    template <class TPin, class... Args>
    TPin* AddPin(Args&&... args) {
        TPin* const pPin = new TPin(std::forward<Args>(args)...);
        m_pins.push_back(pPin);
        // Overwrites a count the test set by hand, so m_cPins has to be changed after the last pin
        // is added.
        m_cPins = static_cast<int>(m_pins.size());
        return pPin;
    }
    CScriptedPin* AddScriptedPin(LPCWSTR pName, PIN_DIRECTION dir, CCallLog* pLog) {
        // Scripted pins share the filter's lock instead of having one each.
        return AddPin<CScriptedPin>(this, &m_csFilter, pName, dir, pLog);
    }

    int GetPinCount() override {
        ++m_cGetPinCount;
        return m_cPins;
    }
    CBasePin* GetPin(int n) override {
        // Recorded before the range check, so requests for missing pins are logged too. When the
        // test sets m_cPins above the real number, an index below GetPinCount can still get null
        // here.
        m_getPinCalls.push_back(n);
        if (n < 0 || n >= static_cast<int>(m_pins.size())) {
            return nullptr;
        }
        return m_pins[static_cast<size_t>(n)];
    }

    FILTER_STATE State() const { return m_State; }
    // Changes only the state that the pins check. No Active, Inactive or Run hook is called, and
    // the lock is not taken.
    void SetState(FILTER_STATE state) { m_State = state; }
    // Includes references taken through the pins, since those are counted on the filter.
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

// Defined after CTestFilter because passing pFilter on as a base-class pointer needs the complete
// class.
inline CScriptedPin::CScriptedPin(CTestFilter* pFilter, CCritSec* pLock, LPCWSTR pName,
                                  PIN_DIRECTION dir, CCallLog* pLog)
    : CBasePin(L"scripted pin", pFilter, pLock, nullptr, pName, dir), m_pLog(pLog) {}

inline void CScriptedPin::Log(const std::string& what) {
    if (m_pLog) {
        // The zeroed buffer and the limit of 63 characters keep the copy terminated. Each wide
        // character is simply narrowed, which is enough for plain ASCII names: pin "in" and hook
        // "CheckConnect" give "in.CheckConnect".
        char name[64] = {};
        for (size_t i = 0; i < sizeof(name) - 1 && m_pName && m_pName[i]; ++i) {
            name[i] = static_cast<char>(m_pName[i]);
        }
        m_pLog->Add(std::string(name) + "." + what);
    }
}

// Fixture base: the module's live-object count is back where it started when
// a test ends, so a leaked pin or filter fails the test that leaked it.
class CLiveObjectTest : public ::testing::Test {
protected:
    // A derived fixture calls this before it creates objects, and calls the base TearDown after it
    // has released them; otherwise its own filters would count as leaks or hide some.
    void SetUp() override { m_cObjectsAtStart = CBaseObject::ObjectsActive(); }
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), m_cObjectsAtStart) << "objects leaked";
    }

private:
    LONG m_cObjectsAtStart = 0;
};

}  // namespace dsbase_test
