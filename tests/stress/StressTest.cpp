// The stress run itself, and the proof that its checks catch what they are
// there to catch: a checker that cannot fail would pass any filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StressLedger.h"
#include "StressPattern.h"
#include "StressRun.h"
#include "testkit/MediaTypes.h"

extern CStressOptions g_stressOptions;

namespace {

// The buffer has the sample's own length while FillMix writes, because FillMix is given no length.
// Only afterwards is it cut to cb or padded with zeros.
std::vector<BYTE> Slot(int input, uint32_t seq, LONG cb) {
    std::vector<BYTE> bytes(static_cast<size_t>(MixLength(input, seq)));
    FillMix(input, seq, bytes.data());
    bytes.resize(static_cast<size_t>(cb), 0);
    return bytes;
}

TEST(StressPattern, SlotsDecodeOnlyAsTheirOwnSampleCutOrPadded) {
    uint32_t seq = 0;
    // Three slot sizes: four bytes too short, exact, and four too long, so cutting and padding are
    // both decoded.
    for (LONG cb : {MixLength(4, 7) - 4, MixLength(4, 7), MixLength(4, 7) + 4}) {
        SCOPED_TRACE(cb);
        std::vector<BYTE> slot = Slot(4, 7, cb);
        EXPECT_TRUE(DecodeMix(4, slot.data(), cb, &seq));
        EXPECT_EQ(7u, seq);
        EXPECT_FALSE(DecodeMix(5, slot.data(), cb, &seq));  // another input's
        // At the two shorter sizes this byte belongs to the sample; at the longest it is the last
        // zero of the padding, so damage in the padding has to be noticed too.
        slot[static_cast<size_t>(cb) - 1] ^= 0x40;          // one torn byte
        EXPECT_FALSE(DecodeMix(4, slot.data(), cb, &seq));
    }
    // Half of one sample over the other: what an overwritten slot holds.
    std::vector<BYTE> mixed = Slot(2, 10, 40);
    const std::vector<BYTE> later = Slot(2, 12, 40);
    // Bytes 0 to 19 stay from sample 10 and bytes 20 to 39 come from sample 12 of the same input.
    std::copy(later.begin() + 20, later.end(), mixed.begin() + 20);
    EXPECT_FALSE(DecodeMix(2, mixed.data(), 40, &seq));
}

// One input's history and the verdict expected on it. Queued, mixed and pending samples are given
// by sequence number, discarded and dropped ones only as counts. cDropped comes last with a
// default, so rows without a flush can leave it out.
struct CLedgerCase {
    const char* name;
    std::vector<uint32_t> queued;
    std::vector<uint32_t> mixed;
    LONG cDiscarded;
    std::vector<uint32_t> pending;
    bool bFault;
    LONG cDropped = 0;
};

TEST(StressLedger, AcceptsEveryHonestHistoryAndFlagsEachKindOfFault) {
    // In an honest row the queued samples equal mixed + discarded + pending + dropped: the second
    // row has 5 = 2 + 1 + 2 + 0. Some faulty rows break that sum: "lost" has 3 against 1 + 0 + 1.
    // Others keep it and are wrong only in order or identity: "out of order" has 3 = 2 + 0 + 1,
    // and "never queued" has 2 = 2. Both kinds are needed, since a checker that only adds up would
    // miss the second.
    const CLedgerCase cases[] = {
        {"all mixed", {1, 2, 3, 4}, {1, 2, 3, 4}, 0, {}, false},
        {"mixed, discarded, pending", {1, 2, 3, 4, 5}, {1, 3}, 1, {4, 5}, false},
        {"nothing taken yet", {7, 8}, {}, 0, {7, 8}, false},
        {"mixed twice", {1, 2, 3}, {1, 1, 2}, 0, {3}, true},
        {"out of order", {1, 2, 3}, {2, 1}, 0, {3}, true},
        {"lost (taken, neither mixed nor discarded)", {1, 2, 3}, {1}, 0, {3}, true},
        {"discard counted twice", {1, 2, 3}, {1}, 2, {3}, true},
        {"never queued", {1, 2}, {1, 5}, 0, {}, true},
        {"mixed and still pending", {1, 2}, {1, 2}, 0, {2}, true},
        {"pending out of order", {1, 2, 3}, {1}, 0, {3, 2}, true},
        {"pending not the newest", {1, 2, 3}, {2}, 1, {1}, true},
        {"three pending", {1, 2, 3}, {}, 0, {1, 2, 3}, true},
        {"dropped by a flush, then mixed", {1, 2, 3, 4}, {1, 4}, 0, {}, false, 2},
        {"dropped counted twice", {1, 2, 3}, {1}, 0, {3}, true, 2},
        {"discarded counted as dropped too", {1, 2, 3}, {1}, 1, {}, true, 2},
    };
    for (const CLedgerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CInputLedger ledger(0);
        for (uint32_t seq : c.queued) {
            ledger.RecordQueued(seq);
        }
        for (uint32_t seq : c.mixed) {
            ledger.RecordMixed(seq);
        }
        CPinTotals totals;
        // The queued and mixed totals are taken from the same lists that were recorded, so a
        // faulty row never fails merely because its totals disagree with its records.
        totals.cQueued = static_cast<LONG>(c.queued.size());
        totals.cMixed = static_cast<LONG>(c.mixed.size());
        totals.cDiscarded = c.cDiscarded;
        totals.cDropped = c.cDropped;
        CFaultLog faults;
        ledger.Check(totals, c.pending, "case", &faults);
        // Only whether a fault was found is compared, not how many.
        EXPECT_EQ(c.bFault, faults.Count() > 0);
    }
}

TEST(StressLedger, ChecksEachStopAgainstTheEarlierOnes) {
    CInputLedger ledger(3);
    // One log serves all three stops, so its count adds up: the zero after stop 2 also covers stop
    // 1.
    CFaultLog faults;
    // First stop: 1 mixed, 2 discarded, 3 and 4 pending.
    for (uint32_t seq : {1u, 2u, 3u, 4u}) {
        ledger.RecordQueued(seq);
    }
    ledger.RecordMixed(1);
    // Totals run on from the start and are not reset at a stop. Here 4 queued = 1 mixed + 1
    // discarded + 2 pending; at stop 2 it is 5 = 3 + 1 + 1.
    ledger.Check({4, 1, 1}, {3, 4}, "stop 1", &faults);
    EXPECT_EQ(0u, faults.Count());
    // Second stop: the pending ones come first, then the new ones.
    ledger.RecordQueued(5);
    ledger.RecordMixed(3);
    ledger.RecordMixed(4);
    ledger.Check({5, 3, 1}, {5}, "stop 2", &faults);
    EXPECT_EQ(0u, faults.Count());
    // Third stop: a buffer of before the second stop shows up again.
    ledger.RecordMixed(4);
    ledger.RecordMixed(5);
    // Sample 4 is now recorded as mixed twice, so 5 mixed + 1 discarded exceed the 5 queued.
    ledger.Check({5, 5, 1}, {}, "stop 3", &faults);
    EXPECT_GT(faults.Count(), 0u);
}

// Builds the faultless output for main sample seq with nothing mixed in: times, length and type
// are as expected and the data is all zeros. Tests start from it and change what they want judged.
CReceivedSample OutputOf(uint32_t seq) {
    CReceivedSample s;
    s.hrTime = S_OK;
    s.tStart = MainStart(seq);
    s.tStop = s.tStart + kMainDuration;
    s.hrMediaTime = S_OK;
    s.tMediaStart = MainMediaStart(seq);
    s.tMediaStop = s.tMediaStart + MainLength(seq);
    s.lActual = MainLength(seq);
    s.data.assign(static_cast<size_t>(s.lActual), 0);
    // Only every kMainTypeEvery-th sample carries a media type. The tests below rely on 16
    // carrying one and on 3 carrying none.
    if (seq % kMainTypeEvery == 0) {
        s.mediaType = MakePcmType();
    }
    return s;
}

TEST(StressOutput, AcceptsBothPathsAndFlagsWhatDoesNotBelongToItsMainSample) {
    // Each row's shape function alters the faultless output of main sample 3. The lambdas capture
    // nothing, which lets them convert to the plain function pointer.
    const struct {
        const char* name;
        void (*shape)(CReceivedSample&);
        bool bFault;
    } cases[] = {
        {"copy path", [](CReceivedSample& s) { s.data = MainBytes(3); }, false},
        {"callback path",
         [](CReceivedSample& s) {
             WriteMarker(0xA1, 0, 10, s.data.data());
             WriteMarker(0xA1, 4, 11, s.data.data());
         },
         false},
        {"no buffer to mix", [](CReceivedSample&) {}, false},
        {"two callbacks in one pass",
         [](CReceivedSample& s) {
             // Differs from the accepted callback row in that the two markers carry different
             // first values, 0xA1 and 0xB2, within one output.
             WriteMarker(0xA1, 0, 10, s.data.data());
             WriteMarker(0xB2, 1, 11, s.data.data());
         },
         true},
        {"main bytes of another sample", [](CReceivedSample& s) { s.data = MainBytes(4); }, true},
        {"stray byte", [](CReceivedSample& s) { s.data.back() = 1; }, true},
        {"length", [](CReceivedSample& s) { s.lActual += 1; }, true},
        {"stop time", [](CReceivedSample& s) { s.tStop += 1; }, true},
        {"no media times", [](CReceivedSample& s) { s.hrMediaTime = VFW_E_MEDIA_TIME_NOT_SET; },
         true},
        {"a type it should not carry", [](CReceivedSample& s) { s.mediaType = MakePcmType(); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CReceivedSample sample = OutputOf(3);
        c.shape(sample);
        // A new track for each row: the checker remembers earlier outputs, and a second sample 3
        // on the same track would itself be a repeat.
        COutputTrack track;
        CFaultLog faults;
        CheckOutputSample(sample, MakePcmType(), &track, "case", &faults);
        EXPECT_EQ(c.bFault, faults.Count() > 0);
    }
}

TEST(StressOutput, FlagsRepeatedMainSamplesAndMixesGoingBack) {
    COutputTrack track;
    CFaultLog faults;
    CReceivedSample first = OutputOf(5);
    WriteMarker(0xA1, 2, 40, first.data.data());
    CheckOutputSample(first, MakePcmType(), &track, "first", &faults);
    // Going from main sample 5 to 16 is accepted, so a gap in the main samples is no fault; only a
    // repeat is.
    CReceivedSample typed = OutputOf(16);  // carries its type
    WriteMarker(0xA1, 2, 41, typed.data.data());
    CheckOutputSample(typed, MakePcmType(), &track, "typed", &faults);
    EXPECT_EQ(0u, faults.Count());
    // This copy has no markers, so the repeated main sample is the one thing wrong and adds
    // exactly one fault.
    CheckOutputSample(OutputOf(16), MakePcmType(), &track, "again", &faults);
    EXPECT_EQ(1u, faults.Count());
    CReceivedSample back = OutputOf(17);
    // The main sample moves on to 17, but input 2 shows 41 again after 41. Standing still counts
    // as going back, which brings the total to two.
    WriteMarker(0xA1, 2, 41, back.data.data());
    CheckOutputSample(back, MakePcmType(), &track, "back", &faults);
    EXPECT_EQ(2u, faults.Count());
}

TEST(Stress, NineMixingInputsThroughStateCyclesLoseRepeatAndReorderNothing) {
    // The seed is printed and flushed before the run, because the watchdog ends a hung process
    // with std::_Exit, which need not flush stdout. The temporary strings behind c_str() live
    // until the printf statement ends.
    std::printf("[ STRESS   ] seed %u (rerun with --seed %u), %s\n", g_stressOptions.seed,
                g_stressOptions.seed,
                g_stressOptions.soakSeconds > 0
                    ? ("soak of " + std::to_string(g_stressOptions.soakSeconds) + " s").c_str()
                    : (std::to_string(g_stressOptions.cycles) + " cycles").c_str());
    std::fflush(stdout);
    CStressRun run(g_stressOptions);
    run.Execute();
    std::printf("[ STRESS   ] %s", run.Summary().c_str());
    std::fflush(stdout);
    for (const std::string& fault : run.Faults().Messages()) {
        ADD_FAILURE() << fault;
    }
    // The log lists only the first kKept messages but counts all faults, so the count is checked
    // as well as the list.
    EXPECT_EQ(0u, run.Faults().Count())
        << "faults found (the first " << CFaultLog::kKept << " are listed)";
    const CStressFigures& f = run.Figures();
    // Without these two checks a run that did nothing would pass, since the balance below also
    // holds as 0 = 0.
    EXPECT_GT(f.queued, 0u);
    EXPECT_GT(f.outputs, 0u);
    EXPECT_EQ(f.queued, f.mixed + f.discarded + f.dropped + f.pendingAtEnd);
}

}  // namespace
