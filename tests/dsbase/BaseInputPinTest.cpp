/*
 * Checks how an input pin takes samples, handles a type change, holds its allocator and reports
 * whether Receive can block. The fixture connects a scripted output pin of one filter to the pin
 * under test on another and pauses the receiving filter. Samples, allocators and downstream peers
 * are fakes whose answers each test sets. Flushing and the runtime error are sticky flags on the
 * pin, so a test that raises one clears it, through EndFlush or Inactive, before it expects
 * samples to be accepted again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LiveObjectTest.h"
#include "ScriptedPin.h"
#include "TestFilter.h"
#include "TestTypes.h"
#include "dsbase/BaseInputPin.h"
#include "dsbase/ComPtr.h"
#include "testkit/FakeAllocator.h"
#include "testkit/FakeGraph.h"
#include "testkit/FakePeerPin.h"
#include "testkit/FakeSample.h"

namespace dsbase_test {
namespace {

// Accepts type A only; counts its own EndOfStream.
class CTestInputPin : public CBaseInputPin {
public:
    // The pin uses its filter's lock as its own, so holding PinLock() holds the filter's state
    // lock.
    CTestInputPin(CTestFilter* pFilter, LPCWSTR pName)
        : CBaseInputPin(L"test input pin", pFilter, &pFilter->m_csFilter, nullptr, pName) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // The refusal is S_FALSE, a success code, so a caller has to compare with S_OK rather than
        // test for failure.
        return IsEqualGUID(pmt->majortype, kMajorA) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EndOfStream() override {
        ++m_cEndOfStream;
        return CBaseInputPin::EndOfStream();
    }

    // Raises the flag directly, without the end of stream and the error event that a refused type
    // brings with it.
    void SetRunTimeError() { m_bRunTimeError = TRUE; }
    BOOL RunTimeError() const { return m_bRunTimeError; }
    // Gives a borrowed pointer, good only for comparing. GetAllocator would not do here, since it
    // creates an allocator when there is none and so could never show that the pin holds nothing.
    IMemAllocator* HeldAllocator() const {
        CAutoLock lock(m_pLock);
        return m_pAllocator.Get();
    }

    int m_cEndOfStream = 0;
};

class BaseInputPinTest : public CLiveObjectTest {
protected:
    void SetUp() override {
        CLiveObjectTest::SetUp();
        m_upstream = ComPtr<CTestFilter>(new CTestFilter);
        m_filter = ComPtr<CTestFilter>(new CTestFilter);
        m_pOut = m_upstream->AddScriptedPin(L"out", PINDIR_OUTPUT, nullptr);
        m_pIn = m_filter->AddPin<CTestInputPin>(m_filter.Get(), L"in");
        const CMediaType type = MakeType(kMajorA);
        // The connection is made while both filters are still stopped; the pause follows because a
        // stopped filter's pin refuses samples.
        ASSERT_EQ(m_pOut->Connect(m_pIn, &type), S_OK);
        m_filter->SetState(State_Paused);
    }
    void TearDown() override {
        m_filter->SetState(State_Stopped);
        // Both ends are disconnected, as each holds a reference on the other and so keeps the
        // other's filter alive.
        m_pOut->Disconnect();
        m_pIn->Disconnect();
        // Leaving the graph also works for the tests that never joined one.
        m_filter->JoinFilterGraph(nullptr, nullptr);
        m_upstream = nullptr;
        m_filter = nullptr;
        EXPECT_EQ(m_graph.RefCount(), 0);
        CLiveObjectTest::TearDown();
    }

    CFakeGraph m_graph;
    ComPtr<CTestFilter> m_upstream;
    ComPtr<CTestFilter> m_filter;
    CScriptedPin* m_pOut = nullptr;
    CTestInputPin* m_pIn = nullptr;
};

TEST_F(BaseInputPinTest, ReceiveChecksInOrder) {
    CTestInputPin* const pUnconnected = m_filter->AddPin<CTestInputPin>(m_filter.Get(), L"in2");
    // Each refusing row also sets the conditions that are checked later, so its answer proves the
    // order. The flushing row, for example, is stopped and has a runtime error too, yet must
    // answer S_FALSE.
    struct Case {
        const char* name;
        bool bNullSample;
        bool bConnected;
        bool bFlushing;
        FILTER_STATE state;
        bool bRunTimeError;
        HRESULT hrExpected;
    };
    const Case cases[] = {
        {"accepted while paused", false, true, false, State_Paused, false, S_OK},
        {"accepted while running", false, true, false, State_Running, false, S_OK},
        {"no sample comes first", true, false, true, State_Stopped, true, E_POINTER},
        {"unconnected before flushing", false, false, true, State_Stopped, true,
         VFW_E_NOT_CONNECTED},
        {"flushing before stopped", false, true, true, State_Stopped, true, S_FALSE},
        {"stopped before runtime error", false, true, false, State_Stopped, true,
         VFW_E_WRONG_STATE},
        {"runtime error", false, true, false, State_Running, true, VFW_E_RUNTIME_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestInputPin* const pPin = c.bConnected ? m_pIn : pUnconnected;
        // Set anew in each round, because the row before may have left the filter stopped.
        m_filter->SetState(c.state);
        if (c.bFlushing) {
            pPin->BeginFlush();
        }
        if (c.bRunTimeError) {
            pPin->SetRunTimeError();
        }
        CFakeSample sample;
        sample.bOfferSample2 = true;
        EXPECT_EQ(pPin->Receive(c.bNullSample ? nullptr : &sample), c.hrExpected);
        EXPECT_EQ(sample.RefCount(), 0);
        pPin->EndFlush();  // clears both flags for the next case
        EXPECT_FALSE(pPin->IsFlushing());
        EXPECT_FALSE(pPin->RunTimeError());
    }
}

TEST_F(BaseInputPinTest, ReceiveRecordsTheSampleProperties) {
    // Both ways of reading a sample, in one call through IMediaSample2 or property by property,
    // must leave the same record on the pin.
    for (const bool bOfferSample2 : {true, false}) {
        SCOPED_TRACE(bOfferSample2 ? "through IMediaSample2" : "one by one");
        CFakeSample sample(100);
        sample.bOfferSample2 = bOfferSample2;
        // 60 of the 100 bytes hold data, so the used length and the buffer size cannot be confused
        // below.
        sample.lActual = 60;
        sample.hrGetTime = S_OK;
        sample.tStart = 1000;
        sample.tStop = 2000;
        sample.bSyncPoint = true;
        sample.bDiscontinuity = true;
        ASSERT_EQ(m_pIn->Receive(&sample), S_OK);
        const AM_SAMPLE2_PROPERTIES* const pProps = m_pIn->SampleProps();
        EXPECT_EQ(pProps->dwSampleFlags,
                  static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID |
                                     AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY));
        EXPECT_EQ(pProps->tStart, 1000);
        EXPECT_EQ(pProps->tStop, 2000);
        EXPECT_EQ(pProps->lActual, 60);
        EXPECT_EQ(pProps->cbBuffer, 100);
        EXPECT_EQ(pProps->pbBuffer, sample.buffer.data());
        EXPECT_EQ(pProps->dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));

        // A start without a stop.
        sample.hrGetTime = VFW_S_NO_STOP_TIME;
        sample.bSyncPoint = false;
        sample.bDiscontinuity = false;
        // The same sample comes again with less set. The stop, splice and discontinuity flags of
        // the first delivery must not survive in the pin's record.
        ASSERT_EQ(m_pIn->Receive(&sample), S_OK);
        EXPECT_EQ(m_pIn->SampleProps()->dwSampleFlags, static_cast<DWORD>(AM_SAMPLE_TIMEVALID));
    }

    CFakeSample broken;
    broken.bOfferSample2 = true;
    // A sample that offers IMediaSample2 but fails to give its properties is refused with that
    // same error; the pin does not fall back to reading one by one.
    broken.hrGetProperties = E_UNEXPECTED;
    EXPECT_EQ(m_pIn->Receive(&broken), E_UNEXPECTED);
}

TEST_F(BaseInputPinTest, RefusedTypeChangeEndsTheStreamWithAnErrorEvent) {
    ASSERT_EQ(m_filter->JoinFilterGraph(&m_graph, L"filter"), S_OK);
    for (const bool bOfferSample2 : {true, false}) {
        SCOPED_TRACE(bOfferSample2 ? "through IMediaSample2" : "one by one");
        m_pIn->m_cEndOfStream = 0;
        CFakeSample accepted;
        accepted.bOfferSample2 = bOfferSample2;
        accepted.mediaType = MakeType(kMajorA);
        EXPECT_EQ(m_pIn->Receive(&accepted), S_OK);
        EXPECT_EQ(m_pIn->m_cEndOfStream, 0);

        CFakeSample refused;
        refused.bOfferSample2 = bOfferSample2;
        refused.mediaType = MakeType(kMajorB);
        // The upstream pin gets VFW_E_INVALIDMEDIATYPE, while the event sent to the graph carries
        // VFW_E_TYPE_NOT_ACCEPTED.
        EXPECT_EQ(m_pIn->Receive(&refused), VFW_E_INVALIDMEDIATYPE);
        EXPECT_TRUE(m_pIn->RunTimeError());
        EXPECT_EQ(m_pIn->m_cEndOfStream, 1);

        CFakeSample next;
        next.bOfferSample2 = true;
        // This sample carries no new type; it is refused only because of the flag left by the one
        // before, and EndFlush lifts that.
        EXPECT_EQ(m_pIn->Receive(&next), VFW_E_RUNTIME_ERROR);
        EXPECT_EQ(m_pIn->EndFlush(), S_OK);
        EXPECT_EQ(m_pIn->Receive(&next), S_OK);
    }
    const std::vector<CFakeGraph::Event> events = m_graph.Events();
    // One event for each of the two rounds: the sample refused afterwards with VFW_E_RUNTIME_ERROR
    // does not send another.
    ASSERT_EQ(events.size(), 2u);
    for (const CFakeGraph::Event& e : events) {
        EXPECT_EQ(e.code, EC_ERRORABORT);
        EXPECT_EQ(static_cast<HRESULT>(e.param1), VFW_E_TYPE_NOT_ACCEPTED);
    }
}

TEST_F(BaseInputPinTest, ReceiveMultipleStopsAtTheFirstAnswerOtherThanOk) {
    CFakeSample samples[3];
    for (CFakeSample& sample : samples) {
        sample.bOfferSample2 = true;
    }
    IMediaSample* pSamples[3] = {&samples[0], &samples[1], &samples[2]};
    LONG cProcessed = -1;
    EXPECT_EQ(m_pIn->ReceiveMultiple(pSamples, 3, &cProcessed), S_OK);
    EXPECT_EQ(cProcessed, 3);

    samples[1].hrGetProperties = E_FAIL;
    // The first sample is accepted and the second fails, so the count is 1: it leaves out the
    // failing sample, and the third is not tried.
    EXPECT_EQ(m_pIn->ReceiveMultiple(pSamples, 3, &cProcessed), E_FAIL);
    EXPECT_EQ(cProcessed, 1);

    m_pIn->BeginFlush();
    // S_FALSE is a success code but still ends the batch, here before the first sample counts as
    // processed.
    EXPECT_EQ(m_pIn->ReceiveMultiple(pSamples, 3, &cProcessed), S_FALSE);
    EXPECT_EQ(cProcessed, 0);
    // With no samples there is nothing to refuse, so the answer is S_OK even while flushing.
    EXPECT_EQ(m_pIn->ReceiveMultiple(pSamples, 0, &cProcessed), S_OK);
    EXPECT_EQ(m_pIn->ReceiveMultiple(nullptr, 1, &cProcessed), E_POINTER);
}

TEST_F(BaseInputPinTest, KeepsOneAllocatorCreatedOnDemandOrChosenUpstream) {
    IMemAllocator* pFirst = nullptr;
    IMemAllocator* pSecond = nullptr;
    ASSERT_EQ(m_pIn->GetAllocator(&pFirst), S_OK);
    // The first call created the allocator; the second must hand out the same one with a further
    // reference.
    ASSERT_EQ(m_pIn->GetAllocator(&pSecond), S_OK);
    EXPECT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst, pSecond);
    pSecond->Release();
    pFirst->Release();

    CFakeAllocator chosen1;
    CFakeAllocator chosen2;
    EXPECT_EQ(m_pIn->NotifyAllocator(&chosen1, TRUE), S_OK);
    EXPECT_TRUE(m_pIn->IsReadOnly());
    // Taking a new allocator releases the one before, and the read-only flag follows the latest
    // call.
    EXPECT_EQ(m_pIn->NotifyAllocator(&chosen2, FALSE), S_OK);
    EXPECT_FALSE(m_pIn->IsReadOnly());
    EXPECT_EQ(chosen1.RefCount(), 0);
    EXPECT_EQ(chosen2.RefCount(), 1);
    ASSERT_EQ(m_pIn->GetAllocator(&pFirst), S_OK);
    EXPECT_EQ(pFirst, static_cast<IMemAllocator*>(&chosen2));
    pFirst->Release();
    EXPECT_EQ(m_pIn->NotifyAllocator(nullptr, FALSE), E_POINTER);
    EXPECT_EQ(m_pIn->GetAllocatorRequirements(nullptr), E_NOTIMPL);

    // Inactive decommits and clears the stream flags.
    m_pIn->BeginFlush();
    m_pIn->SetRunTimeError();
    {
        // The test calls the hook directly, so it has to take the lock that the filter would be
        // holding.
        CAutoLock lock(m_pIn->PinLock());  // as the filter runs the state hooks
        EXPECT_EQ(m_pIn->Inactive(), S_OK);
    }
    EXPECT_EQ(chosen2.m_cDecommit, 1);
    EXPECT_FALSE(m_pIn->IsFlushing());
    EXPECT_FALSE(m_pIn->RunTimeError());

    // A failing decommit keeps the connection and the allocator.
    m_filter->SetState(State_Stopped);
    chosen2.m_hrDecommit = E_FAIL;
    // The decommit comes before anything is given up, so its failure leaves the pin connected and
    // Disconnect can simply be tried again, as below.
    EXPECT_EQ(m_pIn->Disconnect(), E_FAIL);
    EXPECT_TRUE(m_pIn->IsConnected());
    EXPECT_EQ(m_pIn->HeldAllocator(), static_cast<IMemAllocator*>(&chosen2));
    chosen2.m_hrDecommit = S_OK;
    EXPECT_EQ(m_pIn->Disconnect(), S_OK);
    EXPECT_EQ(m_pIn->HeldAllocator(), nullptr);
    EXPECT_EQ(chosen2.RefCount(), 0);
}

TEST_F(BaseInputPinTest, ReceiveCanBlockLooksAtTheFiltersConnectedOutputs) {
    // S_OK means that Receive may block, which is the answer whenever no connected output can say
    // otherwise.
    EXPECT_EQ(m_pIn->ReceiveCanBlock(), S_OK) << "no output pin";
    CScriptedPin* const pOutput = m_filter->AddScriptedPin(L"out", PINDIR_OUTPUT, nullptr);
    EXPECT_EQ(m_pIn->ReceiveCanBlock(), S_OK) << "output not connected";

    struct Case {
        const char* name;
        bool bOfferMemInputPin;
        HRESULT hrDownstream;
        HRESULT hrExpected;
    };
    // S_FALSE needs a downstream pin that promises it. In the last row the peer would promise it
    // too, but without IMemInputPin it cannot be asked.
    const Case cases[] = {
        {"downstream never blocks", true, S_FALSE, S_FALSE},
        {"downstream may block", true, S_OK, S_OK},
        {"downstream without memory transport", false, S_FALSE, S_OK},
    };
    // The output is connected and disconnected in each round, which needs a stopped filter.
    m_filter->SetState(State_Stopped);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakePeerPin downstream(PINDIR_INPUT);
        downstream.bMemInputPin = c.bOfferMemInputPin;
        downstream.hrReceiveCanBlock = c.hrDownstream;
        const CMediaType type = MakeType(kMajorA);
        ASSERT_EQ(pOutput->Connect(&downstream, &type), S_OK);
        EXPECT_EQ(m_pIn->ReceiveCanBlock(), c.hrExpected);
        pOutput->Disconnect();
        // The peer lives on this round's stack, so both ends must let go before it is destroyed.
        downstream.Disconnect();
        EXPECT_EQ(downstream.RefCount(), 0);
    }
}

TEST_F(BaseInputPinTest, QualityNotifyNeedsASender) {
    Quality q = {};
    // A quality message without a sender is refused; with one, the base pin accepts it.
    EXPECT_EQ(m_pIn->Notify(nullptr, q), E_POINTER);
    EXPECT_EQ(m_pIn->Notify(m_upstream.Get(), q), S_OK);
}

}  // namespace
}  // namespace dsbase_test
