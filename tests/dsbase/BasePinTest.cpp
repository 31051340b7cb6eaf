/*
 * Checks the connection protocol of CBasePin with two scripted pins, an output on one filter and
 * an input on another. Both pins write each hook they run into one shared log, so a test can
 * compare the exact order across the two sides. A CPinScript on each pin decides which hook fails
 * and which types are offered or accepted. Since a pin's references are counted on its filter, the
 * filters' counts show whether a connection holds or gives back its peer. The tests go from a
 * single ReceiveConnection through full, missing and partial types to failure, disconnection and
 * the query methods.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LiveObjectTest.h"
#include "ScriptedPin.h"
#include "TestFilter.h"
#include "TestTypes.h"
#include "dsbase/BasePin.h"
#include "dsbase/ComPtr.h"
#include "testkit/CallLog.h"

namespace dsbase_test {
namespace {

using Lines = std::vector<std::string>;

// A sending filter with one output pin "out" and a receiving filter with one
// input pin "in", logging into one log.
class BasePinTest : public CLiveObjectTest {
protected:
    void SetUp() override {
        // The base records the number of live objects, so it has to run before the first filter is
        // created.
        CLiveObjectTest::SetUp();
        m_sender = ComPtr<CTestFilter>(new CTestFilter);
        m_receiver = ComPtr<CTestFilter>(new CTestFilter);
        m_pOut = m_sender->AddScriptedPin(L"out", PINDIR_OUTPUT, &m_log);
        m_pIn = m_receiver->AddScriptedPin(L"in", PINDIR_INPUT, &m_log);
    }
    void TearDown() override {
        m_pOut->Disconnect();
        m_pIn->Disconnect();
        // With both pins disconnected, the fixture's own ComPtr is the one remaining holder. A
        // count of 2 would mean a connection or a query kept its reference.
        EXPECT_EQ(m_sender->RefCount(), 1);
        EXPECT_EQ(m_receiver->RefCount(), 1);
        m_sender = nullptr;
        m_receiver = nullptr;
        CLiveObjectTest::TearDown();
    }

    // Declared before the filters and so destroyed after them, because their pins hold a plain
    // pointer to this log.
    CCallLog m_log;
    ComPtr<CTestFilter> m_sender;
    ComPtr<CTestFilter> m_receiver;
    CScriptedPin* m_pOut = nullptr;
    CScriptedPin* m_pIn = nullptr;
};

// Calls ReceiveConnection on the input pin directly, without Connect on the output, so the log
// contains lines of the receiving side alone. Each row makes one hook fail and lists the hooks
// expected up to that point.
TEST_F(BasePinTest, ReceiveConnectionRunsTheHooksInOrderAndMapsRefusals) {
    struct Case {
        const char* name;
        void (*script)(CPinScript&);
        HRESULT hrExpected;
        Lines log;
    };
    const Lines kFull = {"in.CheckConnect", "in.CheckMediaType A", "in.SetMediaType A",
                         "in.CompleteConnect"};
    // A refused type is reported as VFW_E_TYPE_NOT_ACCEPTED when the hook answered S_FALSE, E_FAIL
    // or E_INVALIDARG; E_OUTOFMEMORY and VFW_E_INVALIDMEDIATYPE pass through as they are. S_FALSE
    // is a refusal here although SUCCEEDED accepts it. Every refused attempt ends in BreakConnect,
    // even when CheckConnect itself said no, so an override of BreakConnect must cope with a
    // connection that was never completed.
    const Case cases[] = {
        {"accepted", [](CPinScript&) {}, S_OK, kFull},
        {"peer refused",
         [](CPinScript& s) { s.hrCheckConnect = E_ACCESSDENIED; },
         E_ACCESSDENIED,
         {"in.CheckConnect", "in.BreakConnect"}},
        {"type answered S_FALSE",
         [](CPinScript& s) { s.hrCheckMediaType = S_FALSE; },
         VFW_E_TYPE_NOT_ACCEPTED,
         {"in.CheckConnect", "in.CheckMediaType A", "in.BreakConnect"}},
        {"type answered E_FAIL",
         [](CPinScript& s) { s.hrCheckMediaType = E_FAIL; },
         VFW_E_TYPE_NOT_ACCEPTED,
         {"in.CheckConnect", "in.CheckMediaType A", "in.BreakConnect"}},
        {"type answered E_INVALIDARG",
         [](CPinScript& s) { s.hrCheckMediaType = E_INVALIDARG; },
         VFW_E_TYPE_NOT_ACCEPTED,
         {"in.CheckConnect", "in.CheckMediaType A", "in.BreakConnect"}},
        {"type check out of memory",
         [](CPinScript& s) { s.hrCheckMediaType = E_OUTOFMEMORY; },
         E_OUTOFMEMORY,
         {"in.CheckConnect", "in.CheckMediaType A", "in.BreakConnect"}},
        {"type failed with its own reason",
         [](CPinScript& s) { s.hrCheckMediaType = VFW_E_INVALIDMEDIATYPE; },
         VFW_E_INVALIDMEDIATYPE,
         {"in.CheckConnect", "in.CheckMediaType A", "in.BreakConnect"}},
        {"type not stored",
         [](CPinScript& s) { s.hrSetMediaType = E_OUTOFMEMORY; },
         E_OUTOFMEMORY,
         {"in.CheckConnect", "in.CheckMediaType A", "in.SetMediaType A", "in.BreakConnect"}},
        {"completion failed",
         [](CPinScript& s) { s.hrCompleteConnect = E_UNEXPECTED; },
         E_UNEXPECTED,
         {"in.CheckConnect", "in.CheckMediaType A", "in.SetMediaType A", "in.CompleteConnect",
          "in.BreakConnect"}},
    };
    const CMediaType type = MakeType(kMajorA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script first, as each row changes one field and relies on the defaults for the
        // others.
        m_pIn->m_script = CPinScript();
        c.script(m_pIn->m_script);
        // Drops the BreakConnect line that the Disconnect of the previous round may have logged.
        m_log.Clear();

        EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, &type), c.hrExpected);
        EXPECT_EQ(m_log.Lines(), c.log);
        EXPECT_EQ(m_pIn->IsConnected(), c.hrExpected == S_OK);
        IPin* pPeer = nullptr;
        EXPECT_EQ(m_pIn->ConnectedTo(&pPeer), c.hrExpected == S_OK ? S_OK : VFW_E_NOT_CONNECTED);
        if (pPeer) {
            EXPECT_EQ(pPeer, static_cast<IPin*>(m_pOut));
            // ConnectedTo returns a counted reference. Without this release the count checked next
            // would be 3 instead of 2 for an accepted connection.
            pPeer->Release();
        }
        // A failed attempt gives the peer's reference back; a connection holds one.
        EXPECT_EQ(m_sender->RefCount(), c.hrExpected == S_OK ? 2 : 1);
        m_pIn->Disconnect();
    }
}

TEST_F(BasePinTest, ConnectionNeedsAStoppedUnconnectedPinAndAnOppositePeer) {
    const CMediaType type = MakeType(kMajorA);
    // A second input pin, placed on the other filter, so that the direction is what gets it
    // refused.
    CScriptedPin* const pOtherIn = m_sender->AddScriptedPin(L"in2", PINDIR_INPUT, &m_log);
    EXPECT_EQ(m_pIn->ReceiveConnection(pOtherIn, &type), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(m_pIn->ReceiveConnection(nullptr, &type), E_POINTER);
    EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, nullptr), E_POINTER);

    // Only the receiving filter is paused. The sender is stopped and starts its own Connect, then
    // has to report the receiver's refusal and undo its side.
    m_receiver->SetState(State_Paused);
    EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, &type), VFW_E_NOT_STOPPED);
    EXPECT_EQ(m_pOut->Connect(m_pIn, &type), VFW_E_NOT_STOPPED) << "the receiver's answer";
    EXPECT_FALSE(m_pOut->IsConnected());
    m_receiver->SetState(State_Stopped);
    ASSERT_EQ(m_pOut->Connect(m_pIn, &type), S_OK);

    m_sender->SetState(State_Paused);
    EXPECT_EQ(m_pOut->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(m_pOut->IsConnected());
    // The sender is both paused and connected here; being connected is the reason that gets
    // reported.
    EXPECT_EQ(m_pOut->Connect(m_pIn, &type), VFW_E_ALREADY_CONNECTED);
    m_sender->SetState(State_Stopped);
    EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, &type), VFW_E_ALREADY_CONNECTED);
}

// The sender checks and stores the type before it asks the receiver, and completes only after the
// receiver has completed. A failure in the sender's last step therefore meets a receiver that is
// already connected and must be undone.
TEST_F(BasePinTest, ConnectWithAFullTypeRunsBothSidesInOrder) {
    const CMediaType type = MakeType(kMajorA);
    ASSERT_EQ(m_pOut->Connect(m_pIn, &type), S_OK);
    EXPECT_EQ(m_log.Lines(),
              (Lines{"out.CheckConnect", "out.CheckMediaType A", "out.SetMediaType A",
                     "in.CheckConnect", "in.CheckMediaType A", "in.SetMediaType A",
                     "in.CompleteConnect", "out.CompleteConnect"}));
    EXPECT_EQ(m_pOut->GetConnected(), static_cast<IPin*>(m_pIn));
    EXPECT_EQ(m_pIn->GetConnected(), static_cast<IPin*>(m_pOut));

    AM_MEDIA_TYPE connected;
    ASSERT_EQ(m_pOut->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(static_cast<CMediaType&>(connected) == type);
    // The format block is a copy of its own, not the pin's, which is why the caller frees it
    // below.
    EXPECT_NE(connected.pbFormat, m_pOut->Type().pbFormat);
    FreeMediaType(connected);
}

// The receiver lists A and B but accepts only C, which the sender lists. The sender accepts
// anything, so A and B each reach the receiver and are turned down before the sender's C is tried
// and agreed.
TEST_F(BasePinTest, ConnectWithoutTypeTriesTheReceiversTypesThenItsOwn) {
    m_pIn->m_script.offered = {kMajorA, kMajorB};
    m_pIn->m_script.accepted = {kMajorC};
    m_pOut->m_script.offered = {kMajorC};
    ASSERT_EQ(m_pOut->Connect(m_pIn, nullptr), S_OK);

    Lines receiverChecks;
    for (const std::string& line : m_log.Lines()) {
        // With a start position of 0, rfind can match only at the beginning of the line, which
        // makes this a prefix test that leaves out the sender's lines.
        if (line.rfind("in.CheckMediaType", 0) == 0) {
            receiverChecks.push_back(line);
        }
    }
    EXPECT_EQ(receiverChecks,
              (Lines{"in.CheckMediaType A", "in.CheckMediaType B", "in.CheckMediaType C"}));
    EXPECT_TRUE(IsEqualGUID(m_pIn->Type().majortype, kMajorC));
}

TEST_F(BasePinTest, ConnectWithAPartialTypeTriesOnlyMatchingTypes) {
    m_pIn->m_script.offered = {kMajorA, kMajorB};
    m_pOut->m_script.offered = {kMajorC, kMajorA};
    // Only the major type is named, so A from the receiver's list fits, while B and C must not be
    // tried on either pin.
    const CMediaType partial(&kMajorA);
    ASSERT_EQ(m_pOut->Connect(m_pIn, &partial), S_OK);
    for (const std::string& line : m_log.Lines()) {
        EXPECT_EQ(line.find("CheckMediaType B"), std::string::npos) << line;
        EXPECT_EQ(line.find("CheckMediaType C"), std::string::npos) << line;
    }
    EXPECT_TRUE(IsEqualGUID(m_pOut->Type().majortype, kMajorA));
}

// Each GUID_NULL identifier of the type given to Connect is a wildcard, also
// when the type carries a format block: the pins agree on a full type from
// the receiver's list, then the connector's, and a block counts only where
// its format type is named. The agreed type is always the listed one.
TEST_F(BasePinTest, ConnectWithAPartialTypeAgreesOnAListedFullType) {
    // As long as the block from MakeType but with other bytes, so the two differ by content and
    // not by size.
    const BYTE otherBlock[4] = {0x77, 0x77, 0x77, 0x77};
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> partial;  // applied to MakeType(kMajorA)
        HRESULT hrExpected;
        const GUID* pAgreedMajor;
    };
    const Case cases[] = {
        {"no format type, the block kept", [](CMediaType& mt) { mt.SetFormatType(&GUID_NULL); },
         S_OK, &kMajorA},
        {"no format type, another block",
         [&](CMediaType& mt) {
             // With the format type blank the 0x77 block is ignored, and the listed A with its own
             // block is agreed.
             mt.SetFormatType(&GUID_NULL);
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         S_OK, &kMajorA},
        {"no subtype, the block kept",
         [](CMediaType& mt) {
             mt.SetSubtype(&GUID_NULL);
             // The major type becomes B, the second entry of the receiver's list, so the A before
             // it has to be skipped.
             mt.SetType(&kMajorB);
         },
         S_OK, &kMajorB},
        {"no major type, the block kept", [](CMediaType& mt) { mt.SetType(&GUID_NULL); }, S_OK,
         &kMajorA},
        {"only the connector lists it",
         [&](CMediaType& mt) {
             // Neither of the receiver's types fits, so the search goes on to the connector's own
             // list and finds C there.
             mt.SetType(&kMajorC);
             mt.SetFormatType(&GUID_NULL);
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         S_OK, &kMajorC},
        {"nothing but a block",
         [&](CMediaType& mt) {
             // Everything is a wildcard, so the first type of the receiver's list wins.
             mt.SetType(&GUID_NULL);
             mt.SetSubtype(&GUID_NULL);
             mt.SetFormatType(&GUID_NULL);
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         S_OK, &kMajorA},
        {"no major type, a named format with another block",
         [&](CMediaType& mt) {
             mt.SetType(&GUID_NULL);
             // The format type stays named, so this time the block counts. The listed types carry
             // the bytes 0x11, 2, 3, 4, and none of them matches.
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
        {"no format type, a major type nobody lists",
         [](CMediaType& mt) {
             // kSubtype serves as a major type that is in neither list.
             mt.SetType(&kSubtype);
             mt.SetFormatType(&GUID_NULL);
         },
         VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_pIn->m_script = CPinScript();
        m_pIn->m_script.offered = {kMajorA, kMajorB};
        m_pOut->m_script = CPinScript();
        m_pOut->m_script.offered = {kMajorC};
        // Starts as a complete type and is then blanked or altered by the row's function.
        CMediaType partial = MakeType(kMajorA);
        c.partial(partial);
        m_log.Clear();

        EXPECT_EQ(m_pOut->Connect(m_pIn, &partial), c.hrExpected);
        for (const std::string& line : m_log.Lines()) {
            // TypeName prints a question mark for a major type other than A, B or C, which catches
            // a blank or unlisted major type being handed to a pin. For the rows with a named
            // major type, the comparison with the full type below does that work.
            EXPECT_EQ(line.find("CheckMediaType ?"), std::string::npos)
                << "the partial type itself was tried: " << line;
        }
        if (c.pAgreedMajor) {
            // Carries the listed 0x11 block, so the comparison also fails if a pin kept the
            // caller's 0x77 bytes.
            const CMediaType expected = MakeType(*c.pAgreedMajor);
            EXPECT_TRUE(m_pOut->Type() == expected);
            EXPECT_TRUE(m_pIn->Type() == expected);
        } else {
            EXPECT_FALSE(m_pOut->IsConnected());
            EXPECT_FALSE(m_pIn->IsConnected());
        }
        m_pOut->Disconnect();
        m_pIn->Disconnect();
    }
}

TEST_F(BasePinTest, FailedConnectLeavesBothPinsAsTheyWere) {
    m_pIn->m_script.offered = {kMajorA};
    // The receiver rejects its own A and the sender's C, so both lists run out.
    m_pIn->m_script.accepted = {kMajorB};
    m_pOut->m_script.offered = {kMajorC};
    EXPECT_EQ(m_pOut->Connect(m_pIn, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(m_pOut->IsConnected());
    EXPECT_FALSE(m_pIn->IsConnected());

    // The sender's completion fails after the receiver accepted: the receiver
    // is disconnected again.
    m_pIn->m_script = CPinScript();
    m_pOut->m_script.hrCompleteConnect = E_FAIL;
    m_log.Clear();
    const CMediaType type = MakeType(kMajorA);
    EXPECT_EQ(m_pOut->Connect(m_pIn, &type), E_FAIL);
    EXPECT_FALSE(m_pOut->IsConnected());
    EXPECT_FALSE(m_pIn->IsConnected());
    const Lines lines = m_log.Lines();
    ASSERT_GE(lines.size(), 2u);
    // The receiver is released first and the sender's own cleanup comes last.
    EXPECT_EQ(lines[lines.size() - 2], "in.BreakConnect");
    EXPECT_EQ(lines.back(), "out.BreakConnect");
}

TEST_F(BasePinTest, DisconnectKeepsTheConnectionWhenBreakConnectFails) {
    // Disconnecting an unconnected pin is not an error, but S_FALSE tells it from a real
    // disconnection.
    EXPECT_EQ(m_pIn->Disconnect(), S_FALSE);
    const CMediaType type = MakeType(kMajorA);
    ASSERT_EQ(m_pOut->Connect(m_pIn, &type), S_OK);

    // A failing BreakConnect vetoes the disconnection: the error is returned and the pin stays
    // connected.
    m_pIn->m_script.hrBreakConnect = E_FAIL;
    EXPECT_EQ(m_pIn->Disconnect(), E_FAIL);
    EXPECT_TRUE(m_pIn->IsConnected());

    // S_FALSE is a success code, so the disconnection goes through, and the caller sees S_OK.
    m_pIn->m_script.hrBreakConnect = S_FALSE;
    EXPECT_EQ(m_pIn->Disconnect(), S_OK);
    EXPECT_FALSE(m_pIn->IsConnected());
    // Disconnect works on one side only. The input gave up its reference to the sender, while the
    // output keeps its reference to the receiver until it is disconnected too.
    EXPECT_EQ(m_sender->RefCount(), 1);
    EXPECT_EQ(m_receiver->RefCount(), 2) << "the output still holds its peer";
    EXPECT_EQ(m_pOut->Disconnect(), S_OK);
    EXPECT_EQ(m_receiver->RefCount(), 1);
}

TEST_F(BasePinTest, InformationMethodsAnswerWithReferencesAndCopies) {
    // Unconnected answers.
    IPin* pPeer = m_pOut;
    // pPeer came in non-null, which shows that the failing call clears it.
    EXPECT_EQ(m_pIn->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pPeer, nullptr);
    AM_MEDIA_TYPE mt;
    // Filled with junk so that the blank fields below can only come from the call.
    std::memset(&mt, 0x5a, sizeof(mt));
    EXPECT_EQ(m_pIn->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.pUnk, nullptr);

    PIN_DIRECTION dir = PINDIR_OUTPUT;
    EXPECT_EQ(m_pIn->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    LPWSTR pId = nullptr;
    ASSERT_EQ(m_pIn->QueryId(&pId), S_OK);
    EXPECT_EQ(std::wstring(pId), L"in");
    CoTaskMemFree(pId);

    const CMediaType type = MakeType(kMajorA);
    // The reason for a refusal is not passed on: QueryAccept turns the E_FAIL into S_FALSE.
    m_pIn->m_script.hrCheckMediaType = E_FAIL;
    EXPECT_EQ(m_pIn->QueryAccept(&type), S_FALSE);
    m_pIn->m_script.hrCheckMediaType = S_OK;
    EXPECT_EQ(m_pIn->QueryAccept(&type), S_OK);

    EXPECT_EQ(m_pIn->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_pIn->EndOfStream(), S_OK);
    EXPECT_EQ(m_pIn->NewSegment(10, 20, 1.5), S_OK);
    EXPECT_EQ(m_pIn->CurrentStartTime(), 10);
    EXPECT_EQ(m_pIn->CurrentStopTime(), 20);
    EXPECT_EQ(m_pIn->CurrentRate(), 1.5);

    // A pin's references are its filter's.
    EXPECT_EQ(m_pIn->AddRef(), 2u);
    EXPECT_EQ(m_receiver->RefCount(), 2);
    EXPECT_EQ(m_pIn->Release(), 1u);
}

TEST_F(BasePinTest, QueryPinInfoCutsTheNameAndReferencesTheFilter) {
    // The name field of PIN_INFO has room for 128 characters, so 200 are cut to 127 plus the
    // terminator.
    const std::wstring longName(200, L'x');
    CScriptedPin* const pLong = m_receiver->AddScriptedPin(longName.c_str(), PINDIR_INPUT, nullptr);
    PIN_INFO info;
    ASSERT_EQ(pLong->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), std::wstring(127, L'x'));
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(m_receiver.Get()));
    EXPECT_EQ(m_receiver->RefCount(), 2);
    // The caller owns the filter reference in the record; keeping it would fail the count check in
    // TearDown.
    info.pFilter->Release();
    EXPECT_EQ(pLong->QueryPinInfo(nullptr), E_POINTER);
}

}  // namespace
}  // namespace dsbase_test
