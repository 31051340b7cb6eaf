/*
 * Checks how a CBaseOutputPin agrees on an allocator with a downstream input pin, and what it
 * forwards once connected. CTestOutputPin copies every property record it is handed, so a test can
 * see how often sizing ran and from which values. The fixture hangs the pin on a CTestFilter and
 * connects it to a fake peer that offers a fake allocator, both plain members whose reference
 * counts start at zero. Each test sets the answers of those fakes, calls Connect and reads the
 * counters back. TearDown requires the counts to be zero again, so a reference kept past
 * Disconnect fails the test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LiveObjectTest.h"
#include "TestFilter.h"
#include "TestTypes.h"
#include "dsbase/BaseOutputPin.h"
#include "dsbase/ComPtr.h"
#include "testkit/FakeAllocator.h"
#include "testkit/FakePeerPin.h"
#include "testkit/FakeSample.h"

namespace dsbase_test {
namespace {

// Records the properties each DecideBufferSize starts from, then asks for
// three buffers of 4096 bytes on top of them.
class CTestOutputPin : public CBaseOutputPin {
public:
    explicit CTestOutputPin(CTestFilter* pFilter)
        : CBaseOutputPin(L"test output pin", pFilter, &pFilter->m_csFilter, nullptr, L"out") {}

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // pprop is both input and output. The copy is taken before the two writes, so m_entries shows
    // what the base passed in, while cbAlign and cbPrefix travel on to the allocator untouched.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override {
        m_entries.push_back(*pprop);
        m_allocators.push_back(pAlloc);
        pprop->cBuffers = 3;
        pprop->cbBuffer = 4096;
        ALLOCATOR_PROPERTIES actual = {};
        // The allocator's own answer is the result, so an allocator that refuses its properties
        // makes this attempt fail and sends the base on to its next candidate.
        return pAlloc->SetProperties(pprop, &actual);
    }

    std::vector<ALLOCATOR_PROPERTIES> m_entries;
    std::vector<IMemAllocator*> m_allocators;  // not AddRef'd: only compared
};

bool SameProperties(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
    return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign &&
           a.cbPrefix == b.cbPrefix;
}

class BaseOutputPinTest : public CLiveObjectTest {
protected:
    void SetUp() override {
        CLiveObjectTest::SetUp();
        m_filter = ComPtr<CTestFilter>(new CTestFilter);
        m_pOut = m_filter->AddPin<CTestOutputPin>(m_filter.Get());
        // In field order: 2 buffers, size 0, alignment 0, prefix 16. The zero alignment is
        // deliberate input for the test that expects it to become 1.
        m_downstream.requirements = {2, 0, 0, 16};
        m_downstream.pOfferedAllocator = &m_downstreamAllocator;
    }
    // Both ends are disconnected while the filter still exists, because m_pOut belongs to the
    // filter and dangles once m_filter is cleared. The base TearDown comes last, since it counts
    // live objects and the filter and its pin must be gone by then.
    void TearDown() override {
        m_pOut->Disconnect();
        m_downstream.Disconnect();
        m_filter = nullptr;
        EXPECT_EQ(m_downstream.RefCount(), 0);
        EXPECT_EQ(m_downstreamAllocator.RefCount(), 0);
        CLiveObjectTest::TearDown();
    }
    HRESULT Connect() {
        const CMediaType type = MakeType(kMajorA);
        return m_pOut->Connect(&m_downstream, &type);
    }

    CFakeAllocator m_downstreamAllocator;
    CFakePeerPin m_downstream{PINDIR_INPUT};
    ComPtr<CTestFilter> m_filter;
    CTestOutputPin* m_pOut = nullptr;
};

TEST_F(BaseOutputPinTest, DecideAllocatorFallsBackToItsOwnWithTheSameRecord) {
    // Only the downstream allocator refuses. Its SetProperties fails inside the first
    // DecideBufferSize, which leads to a second run with the pin's own allocator.
    m_downstreamAllocator.m_hrSetProperties = E_FAIL;
    ASSERT_EQ(Connect(), S_OK);

    ASSERT_EQ(m_pOut->m_entries.size(), 2u);
    // The downstream requirements, with the alignment made 1.
    EXPECT_TRUE(SameProperties(m_pOut->m_entries[0], {2, 0, 1, 16}));
    // The second attempt starts from what the first left behind.
    EXPECT_TRUE(SameProperties(m_pOut->m_entries[1], {3, 4096, 1, 16}));
    EXPECT_EQ(m_pOut->m_allocators[0], static_cast<IMemAllocator*>(&m_downstreamAllocator));
    EXPECT_NE(m_pOut->m_allocators[1], static_cast<IMemAllocator*>(&m_downstreamAllocator));

    // One notification, not two: the allocator that failed sizing was never announced to the peer.
    ASSERT_EQ(m_downstream.cNotifyAllocator, 1);
    EXPECT_EQ(m_downstream.Allocator(), m_pOut->m_allocators[1]);
    EXPECT_EQ(m_pOut->Allocator(), m_pOut->m_allocators[1]);
    EXPECT_FALSE(m_downstream.bNotifiedReadOnly);
    EXPECT_EQ(m_downstreamAllocator.RefCount(), 0) << "the refused allocator is given back";
}

TEST_F(BaseOutputPinTest, DecideAllocatorRunsDecideBufferSizeOnceOrTwice) {
    struct Case {
        const char* name;
        bool bDownstreamHasAllocator;
        HRESULT hrSetProperties;
        HRESULT hrNotify;
        HRESULT hrConnect;
        size_t cDecideBufferSize;
        bool bDownstreamChosen;
    };
    // Columns after the name: allocator offered, SetProperties result, NotifyAllocator result,
    // expected Connect result, expected DecideBufferSize runs, downstream allocator chosen. In the
    // last row both allocators can be sized, but the peer turns each down, so there are two runs
    // and the peer's E_NOTIMPL comes out of Connect.
    const Case cases[] = {
        {"downstream allocator accepted", true, S_OK, S_OK, S_OK, 1, true},
        {"downstream has no allocator", false, S_OK, S_OK, S_OK, 1, false},
        {"downstream refuses every notification", true, S_OK, E_NOTIMPL, E_NOTIMPL, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same pin serves all cases, so its records and the peer's notification count are
        // emptied before each one.
        m_pOut->m_entries.clear();
        m_pOut->m_allocators.clear();
        m_downstream.cNotifyAllocator = 0;
        m_downstream.pOfferedAllocator =
            c.bDownstreamHasAllocator ? &m_downstreamAllocator : nullptr;
        m_downstreamAllocator.m_hrSetProperties = c.hrSetProperties;
        m_downstream.hrNotifyAllocator = c.hrNotify;

        EXPECT_EQ(Connect(), c.hrConnect);
        EXPECT_EQ(m_pOut->m_entries.size(), c.cDecideBufferSize);
        EXPECT_EQ(m_pOut->IsConnected(), SUCCEEDED(c.hrConnect));
        if (SUCCEEDED(c.hrConnect)) {
            EXPECT_EQ(m_pOut->Allocator() == &m_downstreamAllocator, c.bDownstreamChosen);
        } else {
            // A failed negotiation must not leave the last tried allocator behind on the pin.
            EXPECT_EQ(m_pOut->Allocator(), nullptr);
        }
        m_pOut->Disconnect();
        m_downstream.Disconnect();
        EXPECT_EQ(m_downstreamAllocator.RefCount(), 0);
        EXPECT_EQ(m_downstream.RefCount(), 0);
    }
}

TEST_F(BaseOutputPinTest, ConnectsOnlyToAPinWithMemoryTransport) {
    // The peer stops offering its memory input interface, without which there is no way to hand
    // samples over, so Connect fails as a whole.
    m_downstream.bMemInputPin = false;
    EXPECT_EQ(Connect(), VFW_E_NO_TRANSPORT);
    EXPECT_FALSE(m_pOut->IsConnected());
}

TEST_F(BaseOutputPinTest, DeliversToTheConnectedPeerOnly) {
    CFakeSample sample;
    sample.bOfferSample2 = true;
    EXPECT_EQ(m_pOut->Deliver(&sample), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pOut->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pOut->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pOut->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pOut->DeliverNewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(Connect(), S_OK);
    // S_FALSE is a success code by which a receiver says it wants no more samples. It has to reach
    // the caller unchanged, not flattened to S_OK.
    m_downstream.hrReceive = S_FALSE;
    EXPECT_EQ(m_pOut->Deliver(&sample), S_FALSE) << "the downstream answer";
    ASSERT_EQ(m_downstream.cReceived, 1);
    EXPECT_EQ(m_downstream.pLastReceived, static_cast<IMediaSample*>(&sample));
    // Neither the pin nor the peer keeps a reference to the sample after delivery.
    EXPECT_EQ(sample.RefCount(), 0);
    EXPECT_EQ(m_pOut->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(m_pOut->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(m_pOut->DeliverEndFlush(), S_OK);
    EXPECT_EQ(m_pOut->DeliverNewSegment(123, 456, 1.0), S_OK);
    EXPECT_EQ(m_downstream.cEndOfStream, 1);
    EXPECT_EQ(m_downstream.cBeginFlush, 1);
    EXPECT_EQ(m_downstream.cEndFlush, 1);
    EXPECT_EQ(m_downstream.tSegmentStart, 123);

    // Stream control from upstream has no place on an output pin.
    EXPECT_EQ(m_pOut->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(m_pOut->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(m_pOut->EndFlush(), E_UNEXPECTED);
}

TEST_F(BaseOutputPinTest, ActiveCommitsAndBreakConnectGivesEverythingBack) {
    // The state hooks run under the pin's lock, as the filter runs them.
    auto active = [&] {
        CAutoLock lock(m_pOut->PinLock());
        return m_pOut->Active();
    };
    auto inactive = [&] {
        CAutoLock lock(m_pOut->PinLock());
        return m_pOut->Inactive();
    };
    // Before a connection there is no allocator to commit, so activation fails with its own error
    // code.
    EXPECT_EQ(active(), VFW_E_NO_ALLOCATOR);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(m_pOut->Allocator(), static_cast<IMemAllocator*>(&m_downstreamAllocator));
    EXPECT_EQ(active(), S_OK);
    EXPECT_EQ(m_downstreamAllocator.m_cCommit, 1);

    CFakeSample buffer;
    buffer.bOfferSample2 = true;
    m_downstreamAllocator.m_pSample = &buffer;
    IMediaSample* pSample = nullptr;
    REFERENCE_TIME tStart = 5;
    // A start time but no end time is passed, so the two flags below show that each pointer and
    // the flags word reach the allocator separately.
    ASSERT_EQ(m_pOut->GetDeliveryBuffer(&pSample, &tStart, nullptr, AM_GBF_NOTASYNCPOINT), S_OK);
    EXPECT_EQ(pSample, static_cast<IMediaSample*>(&buffer));
    EXPECT_TRUE(m_downstreamAllocator.m_bGotStart);
    EXPECT_FALSE(m_downstreamAllocator.m_bGotEnd);
    EXPECT_EQ(m_downstreamAllocator.m_dwGetBufferFlags, static_cast<DWORD>(AM_GBF_NOTASYNCPOINT));
    // The buffer arrives with a reference that belongs to the caller.
    pSample->Release();

    EXPECT_EQ(inactive(), S_OK);
    EXPECT_EQ(m_downstreamAllocator.m_cDecommit, 1);
    // Inactive only decommits. The connection, and the reference held on the peer, last until
    // Disconnect.
    EXPECT_GT(m_downstream.RefCount(), 0);
    EXPECT_EQ(m_pOut->Disconnect(), S_OK);
    EXPECT_EQ(m_pOut->Allocator(), nullptr);
    m_downstream.Disconnect();
    EXPECT_EQ(m_downstreamAllocator.RefCount(), 0);
    EXPECT_EQ(m_downstream.RefCount(), 0);
}

}  // namespace
}  // namespace dsbase_test
