/*
 * Checks how a filter changes state, answers interfaces, keeps its graph and clock, finds pins by
 * id and enumerates pins and media types. Most tests share a fixture whose filter records its
 * GetPin and GetPinCount calls while its pins write Active, Run and Inactive into one log. A test
 * changes a pin's script or the filter's pin count, makes the call and compares the whole record,
 * so order matters as much as content. Reference counts are measured against the fixture's resting
 * count, so a test must release each reference it was handed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LiveObjectTest.h"
#include "ScriptedPin.h"
#include "TestFilter.h"
#include "TestTypes.h"
#include "dsbase/BaseFilter.h"
#include "dsbase/ComPtr.h"
#include "testkit/CallLog.h"
#include "testkit/CountingUnknown.h"
#include "testkit/FakeGraph.h"
#include "testkit/FakePeerPin.h"

namespace dsbase_test {
namespace {

using Lines = std::vector<std::string>;

// A clock at a fixed time.
class CFakeClock : public TCountingUnknown<IReferenceClock> {
public:
    // The count starts at zero, so a clock on the test's stack shows exactly the references the
    // filter holds on it.
    CFakeClock() : TCountingUnknown<IReferenceClock>(IID_IReferenceClock, "CFakeClock") {}
    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
        *pTime = m_tNow;
        return S_OK;
    }
    // The tests only read the time, so all advise calls are refused.
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
    REFERENCE_TIME m_tNow = 0;
};

// Three output pins p0, p1, p2, of which p0 and p2 are connected; the log
// holds only what happens after the connections.
class BaseFilterTest : public CLiveObjectTest {
protected:
    void SetUp() override {
        CLiveObjectTest::SetUp();
        m_filter = ComPtr<CTestFilter>(new CTestFilter);
        m_p0 = m_filter->AddScriptedPin(L"p0", PINDIR_OUTPUT, &m_log);
        m_p1 = m_filter->AddScriptedPin(L"p1", PINDIR_OUTPUT, &m_log);
        m_p2 = m_filter->AddScriptedPin(L"p2", PINDIR_OUTPUT, &m_log);
        const CMediaType type = MakeType(kMajorA);
        // p1 stays unconnected, so a walk that ignored the connection would show up in the log.
        ASSERT_EQ(m_p0->Connect(&m_peer0, &type), S_OK);
        ASSERT_EQ(m_p2->Connect(&m_peer2, &type), S_OK);
        // Emptying the records after the connections lets a test compare the complete log instead
        // of searching in it.
        m_log.Clear();
        m_filter->m_getPinCalls.clear();
        m_filter->m_cGetPinCount = 0;
    }
    void TearDown() override {
        // The filter is stopped before its pins are disconnected, because a pin of a filter that
        // is not stopped refuses to disconnect.
        m_filter->SetState(State_Stopped);
        m_p0->Disconnect();
        m_p2->Disconnect();
        // Each end holds its own reference on the other, so the peers must disconnect too. Only
        // then is the test's reference the last one on the filter.
        m_peer0.Disconnect();
        m_peer2.Disconnect();
        m_filter = nullptr;
        EXPECT_EQ(m_peer0.RefCount(), 0);
        EXPECT_EQ(m_peer2.RefCount(), 0);
        CLiveObjectTest::TearDown();
    }
    void ResetRecords() {
        m_log.Clear();
        m_filter->m_getPinCalls.clear();
        m_filter->m_cGetPinCount = 0;
    }

    // The test's reference, and one of each connected peer on its pin.
    static constexpr LONG kRefsAtRest = 3;

    CCallLog m_log;
    CFakePeerPin m_peer0{PINDIR_INPUT};
    CFakePeerPin m_peer2{PINDIR_INPUT};
    ComPtr<CTestFilter> m_filter;
    // Plain pointers without a reference of their own; they are good only while m_filter holds the
    // filter.
    CScriptedPin* m_p0 = nullptr;
    CScriptedPin* m_p1 = nullptr;
    CScriptedPin* m_p2 = nullptr;
};

TEST_F(BaseFilterTest, PauseWalksConnectedPinsOnceInPositionOrderUpToTheFirstNull) {
    m_filter->m_cPins = 5;  // positions 3 and 4 have no pin
    // GetPin answers NULL at position 3, which ends the walk, so position 4 is never asked for
    // although the count says 5.
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_EQ(m_log.Lines(), (Lines{"p0.Active", "p2.Active"}));
    EXPECT_EQ(m_filter->m_getPinCalls, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m_filter->m_cGetPinCount, 1);
    EXPECT_EQ(m_filter->State(), State_Paused);

    ResetRecords();
    // A second Pause succeeds without asking for a single pin.
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_TRUE(m_log.Lines().empty()) << "only a stopped filter walks its pins";
    EXPECT_TRUE(m_filter->m_getPinCalls.empty());
}

TEST_F(BaseFilterTest, RunPausesAStoppedFilterFirstAndWalksUnlessRunning) {
    // From stopped, the whole Active walk comes first and the Run walk second; the two are not
    // interleaved pin by pin.
    ASSERT_EQ(m_filter->Run(1000), S_OK);
    EXPECT_EQ(m_log.Lines(), (Lines{"p0.Active", "p2.Active", "p0.Run", "p2.Run"}));
    EXPECT_EQ(m_filter->State(), State_Running);
    EXPECT_EQ(m_filter->StartTime(), 1000);

    ResetRecords();
    ASSERT_EQ(m_filter->Run(2000), S_OK);
    EXPECT_TRUE(m_log.Lines().empty());

    // The log is not cleared after this Pause, so the comparison below also proves that going from
    // running to paused calls no pin.
    ASSERT_EQ(m_filter->Pause(), S_OK);
    EXPECT_EQ(m_filter->State(), State_Paused);
    ASSERT_EQ(m_filter->Run(3000), S_OK);
    EXPECT_EQ(m_log.Lines(), (Lines{"p0.Run", "p2.Run"}));
}

TEST_F(BaseFilterTest, WalksEndAtTheFirstFailureAndAnswerIt) {
    m_p1->m_script.hrActive = E_FAIL;  // unconnected: never asked
    m_p2->m_script.hrActive = E_OUTOFMEMORY;
    // p0 is already active when p2 fails. It is made inactive again and p2, which never became
    // active, is not, so the filter stays stopped with nothing half started.
    EXPECT_EQ(m_filter->Pause(), E_OUTOFMEMORY);
    // The pins activated before the failure are made inactive again.
    EXPECT_EQ(m_log.Lines(), (Lines{"p0.Active", "p2.Active", "p0.Inactive"}));
    EXPECT_EQ(m_filter->State(), State_Stopped);

    m_p2->m_script.hrActive = S_OK;
    m_p0->m_script.hrRun = VFW_E_NO_CLOCK;
    ResetRecords();
    // The implied pause succeeds before p0 refuses to run. The filter therefore stays paused
    // rather than going back to stopped, and p2 is not asked to run.
    EXPECT_EQ(m_filter->Run(0), VFW_E_NO_CLOCK);
    EXPECT_EQ(m_log.Lines(), (Lines{"p0.Active", "p2.Active", "p0.Run"}));
    EXPECT_EQ(m_filter->State(), State_Paused);
}

TEST_F(BaseFilterTest, StopMakesEveryConnectedPinInactive) {
    ASSERT_EQ(m_filter->Run(0), S_OK);
    m_p0->m_script.hrInactive = E_FAIL;
    ResetRecords();
    // Unlike Pause and Run, Stop does not end at a failure: p2 is still made inactive and the
    // state still becomes stopped. The failure is only reported in the answer.
    EXPECT_EQ(m_filter->Stop(), E_FAIL);
    EXPECT_EQ(m_log.Lines(), (Lines{"p0.Inactive", "p2.Inactive"}));
    EXPECT_EQ(m_filter->State(), State_Stopped);

    ResetRecords();
    // p0 is still scripted to fail, so S_OK here shows that stopping a stopped filter does not
    // reach the pins.
    EXPECT_EQ(m_filter->Stop(), S_OK);
    EXPECT_TRUE(m_log.Lines().empty());

    FILTER_STATE state = State_Running;
    EXPECT_EQ(m_filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_filter->GetState(0, nullptr), E_POINTER);
}

TEST_F(BaseFilterTest, AnswersItsInterfacesWithOneReferenceEach) {
    struct Case {
        const char* name;
        const IID* piid;
        // The exact address expected, or NULL for a refusal. IAMovieSetup is a separate base, so
        // its pointer is cast on its own and not taken from pBaseFilter.
        void* pExpected;
    };
    IBaseFilter* const pBaseFilter = m_filter.Get();
    const Case cases[] = {
        {"IBaseFilter", &IID_IBaseFilter, pBaseFilter},
        {"IMediaFilter", &IID_IMediaFilter, pBaseFilter},
        {"IPersist", &IID_IPersist, pBaseFilter},
        {"IAMovieSetup", &IID_IAMovieSetup, static_cast<IAMovieSetup*>(m_filter.Get())},
        {"IUnknown", &IID_IUnknown, m_filter->GetNonDelegatingUnknown()},
        {"IPin", &IID_IPin, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-NULL value, so a refused request passes only if QueryInterface clears
        // the pointer itself.
        void* pv = &pv;
        const HRESULT hr = m_filter->QueryInterface(*c.piid, &pv);
        EXPECT_EQ(hr, c.pExpected ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(pv, c.pExpected);
        // The reference from the previous round is released at the end of the loop, so each round
        // starts from the resting count.
        EXPECT_EQ(m_filter->RefCount(), kRefsAtRest + (c.pExpected ? 1 : 0));
        if (pv) {
            static_cast<IUnknown*>(pv)->Release();
        }
    }
    EXPECT_EQ(m_filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(m_filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, kMajorA));
    EXPECT_EQ(m_filter->Register(), S_FALSE) << "no setup data";
    EXPECT_EQ(m_filter->Unregister(), S_FALSE);
    // Any non-NULL start value will do: the refusal must still set the pointer to NULL.
    LPWSTR pVendor = reinterpret_cast<LPWSTR>(&clsid);
    EXPECT_EQ(m_filter->QueryVendorInfo(&pVendor), E_NOTIMPL);
    EXPECT_EQ(pVendor, nullptr);
}

TEST_F(BaseFilterTest, JoinsAGraphWithoutKeepingAReference) {
    CFakeGraph graph;
    ASSERT_EQ(m_filter->JoinFilterGraph(&graph, L"mixer"), S_OK);
    EXPECT_EQ(graph.RefCount(), 0) << "the graph owns the filter, not the other way round";
    EXPECT_EQ(m_filter->Sink(), static_cast<IMediaEventSink*>(&graph));

    FILTER_INFO info;
    ASSERT_EQ(m_filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"mixer");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
    // QueryFilterInfo hands out the graph with a reference that the caller has to release,
    // although the filter itself holds none.
    EXPECT_EQ(graph.RefCount(), 1);
    info.pGraph->Release();

    // EC_COMPLETE is sent with 0 as its second parameter but reaches the graph with the filter's
    // IBaseFilter pointer there. EC_ERRORABORT below keeps its 7, so the replacement is not made
    // for each event.
    EXPECT_EQ(m_filter->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    EXPECT_EQ(m_filter->NotifyEvent(EC_ERRORABORT, E_FAIL, 7), S_OK);
    const std::vector<CFakeGraph::Event> events = graph.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, EC_COMPLETE);
    EXPECT_EQ(events[0].param2,
              reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_filter.Get())));
    EXPECT_EQ(events[1].code, EC_ERRORABORT);
    EXPECT_EQ(events[1].param1, static_cast<LONG_PTR>(E_FAIL));
    EXPECT_EQ(events[1].param2, 7);

    // Leaving the graph drops the sink and the name as well, so a later event is answered with
    // E_NOTIMPL instead of reaching the old graph.
    ASSERT_EQ(m_filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_filter->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
    ASSERT_EQ(m_filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(info.achName[0], L'\0');
    EXPECT_EQ(graph.RefCount(), 0);
}

TEST_F(BaseFilterTest, KeepsTheClockAndMeasuresStreamTimeFromTheRunStart) {
    REFERENCE_TIME t = 0;
    EXPECT_EQ(m_filter->StreamTime(t), VFW_E_NO_CLOCK);
    CFakeClock clock;
    ASSERT_EQ(m_filter->SetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock.RefCount(), 1);
    IReferenceClock* pClock = nullptr;
    ASSERT_EQ(m_filter->GetSyncSource(&pClock), S_OK);
    EXPECT_EQ(pClock, static_cast<IReferenceClock*>(&clock));
    pClock->Release();

    ASSERT_EQ(m_filter->Run(1000), S_OK);
    clock.m_tNow = 5000;
    // Stream time is the clock's time less the start time given to Run: 5000 - 1000 = 4000.
    ASSERT_EQ(m_filter->StreamTime(t), S_OK);
    EXPECT_EQ(t, 4000);

    // The clock is taken away while the filter is running; its reference must come back at once,
    // not at the next stop.
    ASSERT_EQ(m_filter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(clock.RefCount(), 0);
    ASSERT_EQ(m_filter->GetSyncSource(&pClock), S_OK);
    EXPECT_EQ(pClock, nullptr);
}

TEST_F(BaseFilterTest, FindPinMatchesThePinIds) {
    IPin* pPin = nullptr;
    ASSERT_EQ(m_filter->FindPin(L"p2", &pPin), S_OK);
    EXPECT_EQ(pPin, static_cast<IPin*>(m_p2));
    // A reference on a pin counts on its filter, so the pin found raises the filter's count.
    EXPECT_EQ(m_filter->RefCount(), kRefsAtRest + 1);
    pPin->Release();
    // Preset to a real pin, so the NULL expected below must have been written by the failed
    // search. The id differs only in case, which is enough not to match.
    pPin = m_p0;
    EXPECT_EQ(m_filter->FindPin(L"P2", &pPin), VFW_E_NOT_FOUND);
    EXPECT_EQ(pPin, nullptr);
    EXPECT_EQ(m_filter->FindPin(L"p2", nullptr), E_POINTER);
}

TEST_F(BaseFilterTest, PinReferencesOfAnAggregatedFilterGoToTheOuter) {
    CCountingUnknown outer;
    IUnknown* const pOuter = &outer;
    CTestFilter* const pInner = new CTestFilter(pOuter);
    // This reference is the inner filter's own and keeps it alive. Counting through the ordinary
    // AddRef would go to the outer object instead.
    pInner->NonDelegatingAddRef();
    CScriptedPin* const pPin = pInner->AddScriptedPin(L"pin", PINDIR_INPUT, nullptr);
    // The pin passes its count on to the filter, and the filter to its outer: outer goes to 1
    // while the inner count stays at 1.
    pPin->AddRef();
    EXPECT_EQ(outer.RefCount(), 1);
    EXPECT_EQ(pInner->RefCount(), 1);
    pPin->Release();
    IBaseFilter* pFilter = nullptr;
    // Even when asked for through the non-delegating interface, IBaseFilter comes with its
    // reference on the outer object, so the Release below brings outer back to 0.
    ASSERT_EQ(
        pInner->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)),
        S_OK);
    EXPECT_EQ(outer.RefCount(), 1);
    pFilter->Release();
    EXPECT_EQ(outer.RefCount(), 0);
    pInner->NonDelegatingRelease();
}

TEST_F(BaseFilterTest, PinEnumeratorHandsOutEachPinOnceWithAReference) {
    const LONG cObjects = CBaseObject::ObjectsActive();
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(m_filter->EnumPins(&pEnum), S_OK);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cObjects) << "enumerators are not module objects";
    EXPECT_EQ(m_filter->RefCount(), kRefsAtRest + 1) << "the enumerator keeps its filter";

    IPin* pins[5] = {};
    ULONG cFetched = 99;
    // Five are asked for and three exist: the three are handed out, and S_FALSE tells the caller
    // that the request was not filled.
    EXPECT_EQ(pEnum->Next(5, pins, &cFetched), S_FALSE);
    ASSERT_EQ(cFetched, 3u);
    EXPECT_EQ(pins[0], static_cast<IPin*>(m_p0));
    EXPECT_EQ(pins[1], static_cast<IPin*>(m_p1));
    EXPECT_EQ(pins[2], static_cast<IPin*>(m_p2));
    // One reference for the enumerator and one for each of the three pins.
    EXPECT_EQ(m_filter->RefCount(), kRefsAtRest + 4);
    for (ULONG i = 0; i < cFetched; ++i) {
        pins[i]->Release();
    }
    EXPECT_EQ(pEnum->Next(1, pins, nullptr), S_FALSE);
    // The count may be left out only when one pin is asked for; with two, the caller could not
    // tell how many it got.
    EXPECT_EQ(pEnum->Next(2, pins, nullptr), E_INVALIDARG);

    ASSERT_EQ(pEnum->Reset(), S_OK);
    // Getting p0 again shows that Reset also forgets which pins were handed out.
    ASSERT_EQ(pEnum->Next(1, pins, nullptr), S_OK);
    pins[0]->Release();
    IEnumPins* pClone = nullptr;
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    ASSERT_EQ(pClone->Next(1, pins, &cFetched), S_OK);
    EXPECT_EQ(pins[0], static_cast<IPin*>(m_p1)) << "the clone goes on where it was made";
    pins[0]->Release();
    pClone->Release();
    pEnum->Release();
    EXPECT_EQ(m_filter->RefCount(), kRefsAtRest);
}

TEST_F(BaseFilterTest, PinEnumeratorSkipsWithoutAskingForPins) {
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(m_filter->EnumPins(&pEnum), S_OK);
    ResetRecords();
    // Skip only moves the position. The record below therefore holds position 2 alone, asked for
    // by Next.
    EXPECT_EQ(pEnum->Skip(2), S_OK);
    EXPECT_TRUE(m_filter->m_getPinCalls.empty());
    IPin* pPin = nullptr;
    ASSERT_EQ(pEnum->Next(1, &pPin, nullptr), S_OK);
    EXPECT_EQ(pPin, static_cast<IPin*>(m_p2));
    pPin->Release();
    EXPECT_EQ(m_filter->m_getPinCalls, (std::vector<int>{2}));

    ASSERT_EQ(pEnum->Reset(), S_OK);
    // Skipping four of three pins answers S_FALSE and leaves the enumerator at the end, so the
    // next call finds nothing.
    EXPECT_EQ(pEnum->Skip(4), S_FALSE);
    ULONG cFetched = 9;
    EXPECT_EQ(pEnum->Next(1, &pPin, &cFetched), S_FALSE);
    EXPECT_EQ(cFetched, 0u);
    pEnum->Release();
}

TEST_F(BaseFilterTest, PinEnumeratorIsOutOfSyncWhenThePinSetChanges) {
    // A pin that cannot be had: nothing is handed out by that call.
    m_filter->m_cPins = 4;
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(m_filter->EnumPins(&pEnum), S_OK);
    IPin* pins[4] = {};
    ULONG cFetched = 9;
    // Positions 0 to 2 have pins but position 3, promised by the count, has none. The call fails
    // as a whole: the pins already fetched are released, the array is cleared and the count is 0.
    EXPECT_EQ(pEnum->Next(4, pins, &cFetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(cFetched, 0u);
    EXPECT_EQ(pins[0], nullptr);
    EXPECT_EQ(m_filter->RefCount(), kRefsAtRest + 1);
    EXPECT_EQ(pEnum->Next(3, pins, &cFetched), S_OK) << "the failed call moved nothing";
    // The last entry is still NULL, since only three pins were fetched.
    for (IPin* pPin : pins) {
        if (pPin) {
            pPin->Release();
        }
    }
    EXPECT_EQ(pEnum->Next(1, pins, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    pEnum->Release();

    // A new pin version.
    m_filter->m_cPins = 3;
    ASSERT_EQ(m_filter->EnumPins(&pEnum), S_OK);
    // The pin set itself is unchanged; the new version alone puts the enumerator out of sync until
    // Reset takes it over.
    m_filter->IncrementPinVersion();
    EXPECT_EQ(pEnum->Next(1, pins, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pEnum->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumPins* pClone = nullptr;
    EXPECT_EQ(pEnum->Clone(&pClone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pClone, nullptr);
    ASSERT_EQ(pEnum->Reset(), S_OK);
    ASSERT_EQ(pEnum->Next(1, pins, nullptr), S_OK);
    pins[0]->Release();
    pEnum->Release();
}

// Answers p0 at positions 0 and 1: the enumerator must not hand it out twice.
class CAliasFilter : public CTestFilter {
public:
    // Maps positions 0, 1 and 2 to pins 0, 0 and 1.
    CBasePin* GetPin(int n) override { return CTestFilter::GetPin(n == 0 ? 0 : n - 1); }
};

TEST_F(CLiveObjectTest, PinEnumeratorPassesOverAPinHandedOutBefore) {
    ComPtr<CAliasFilter> filter(new CAliasFilter);
    CScriptedPin* const p0 = filter->AddScriptedPin(L"p0", PINDIR_INPUT, nullptr);
    CScriptedPin* const p1 = filter->AddScriptedPin(L"p1", PINDIR_INPUT, nullptr);
    filter->m_cPins = 3;
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(filter->EnumPins(&pEnum), S_OK);
    IPin* pins[3] = {};
    ULONG cFetched = 0;
    // Three positions lead to two distinct pins, so the request for three ends with S_FALSE and
    // each pin once.
    EXPECT_EQ(pEnum->Next(3, pins, &cFetched), S_FALSE);
    ASSERT_EQ(cFetched, 2u);
    EXPECT_EQ(pins[0], static_cast<IPin*>(p0));
    EXPECT_EQ(pins[1], static_cast<IPin*>(p1));
    pins[0]->Release();
    pins[1]->Release();
    pEnum->Release();
}

// An output pin whose type list the test writes; it records whether each
// position was asked with an empty type.
class CTypeListPin : public CBasePin {
public:
    explicit CTypeListPin(CTestFilter* pFilter)
        : CBasePin(L"type list pin", pFilter, &pFilter->m_csFilter, nullptr, L"types",
                   PINDIR_OUTPUT) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        // Records whether the type came in with its default values, before the switch below writes
        // to it.
        m_askedEmpty.push_back(*pmt == CMediaType() && pmt->lSampleSize == 1 &&
                               pmt->bFixedSizeSamples && !pmt->bTemporalCompression);
        switch (iPosition) {
            case 0:
                *pmt = MakeType(kMajorA);
                return S_OK;
            case 1:
                // Changing a single field makes leftovers visible: had the type of position 0 been
                // reused, kMajorA would still be in it.
                pmt->lSampleSize = 4;  // left otherwise as it came
                return S_OK;
            case 2:
                *pmt = MakeType(kMajorB);
                return S_OK;
            default:
                // An error and not an end-of-list code: the enumerator treats an answer other than
                // S_OK as the end.
                return E_UNEXPECTED;
        }
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    std::vector<bool> m_askedEmpty;
};

TEST_F(CLiveObjectTest, TypeEnumeratorAsksWithFreshTypesAndStopsAtTheFirstOtherAnswer) {
    ComPtr<CTestFilter> filter(new CTestFilter);
    CTypeListPin* const pPin = filter->AddPin<CTypeListPin>(filter.Get());
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(pPin->EnumMediaTypes(&pEnum), S_OK);
    EXPECT_EQ(filter->RefCount(), 2);

    AM_MEDIA_TYPE* types[8] = {};
    ULONG cFetched = 0;
    EXPECT_EQ(pEnum->Next(8, types, &cFetched), S_FALSE);
    ASSERT_EQ(cFetched, 3u);
    // Four entries for three types, since position 3 was asked as well and its answer ended the
    // list.
    EXPECT_EQ(pPin->m_askedEmpty, (std::vector<bool>{true, true, true, true}));
    EXPECT_TRUE(IsEqualGUID(types[0]->majortype, kMajorA));
    EXPECT_TRUE(IsEqualGUID(types[1]->majortype, GUID_NULL));
    EXPECT_EQ(types[1]->lSampleSize, 4u);
    EXPECT_EQ(types[1]->pbFormat, nullptr);
    EXPECT_TRUE(IsEqualGUID(types[2]->majortype, kMajorB));
    EXPECT_NE(types[2]->pbFormat, nullptr);
    for (ULONG i = 0; i < cFetched; ++i) {
        // The caller owns each type and frees the structure together with its format block.
        DeleteMediaType(types[i]);
    }

    ASSERT_EQ(pEnum->Reset(), S_OK);
    EXPECT_EQ(pEnum->Skip(3), S_OK);
    EXPECT_EQ(pEnum->Skip(1), S_FALSE);
    ASSERT_EQ(pEnum->Reset(), S_OK);

    // Types have a version of their own, which works on this enumerator as the pin version does on
    // the pin enumerator.
    pPin->IncrementTypeVersion();
    EXPECT_EQ(pEnum->Next(1, types, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(pEnum->Reset(), S_OK);
    ASSERT_EQ(pEnum->Next(1, types, nullptr), S_OK);
    DeleteMediaType(types[0]);
    pEnum->Release();
    EXPECT_EQ(filter->RefCount(), 1);
}

}  // namespace
}  // namespace dsbase_test
