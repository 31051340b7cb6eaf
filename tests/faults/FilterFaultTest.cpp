// Allocation failures along the mixer filter's whole life: creation, pins on
// demand, enumeration, connection with allocator negotiation, the pause that
// commits the allocators, and streaming (a mixing input's ring, media type
// copies). Each operation runs once for every allocation it makes, with that
// allocation failing. Every run must answer success with a correct result, or
// its documented failure with nothing changed that a second attempt would
// trip over; nothing may leak, and the bench's fakes must get back every
// reference.
#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "testkit/CountingMixCallback.h"
#include "testkit/FakeSample.h"
#include "FaultInjection.h"
#include "MixerBench.h"
#include "dsbase/Unknown.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr LONG kBytes = CMixerBench::kBufferBytes;

std::vector<BYTE> Tagged(BYTE a, BYTE b, LONG cb) {
    std::vector<BYTE> bytes(static_cast<size_t>(cb), 0x5A);
    bytes[0] = a;
    bytes[1] = b;
    return bytes;
}

// What must be true when nothing of an attempt is left: our objects and the
// blocks of operator new back where they were.
struct CBaseline {
    LONG cObjects = CBaseObject::ObjectsActive();
    long cBlocks = LiveNewBlocks();
};

void ExpectBackTo(const CBaseline& before) {
    EXPECT_EQ(before.cObjects, CBaseObject::ObjectsActive()) << "live objects";
    EXPECT_EQ(before.cBlocks, LiveNewBlocks()) << "operator new blocks";
}

// Ends a sweep: the count is sane, and no block of any kind is unreachable.
void ExpectSweepDone(int cFaults) {
    EXPECT_GT(cFaults, 0) << "the operation allocated nothing: the sweep proves nothing";
    EXPECT_FALSE(AnyLeaks());
    RecordInjectedFaults(cFaults);
}

// Sweeps attempt(k), which answers whether its fault was injected. Everything
// the attempt makes lives in its own scope, so it is gone when the count is
// compared.
template <typename Attempt>
void SweepLeavingNothing(Attempt attempt) {
    const int cFaults = SweepAllocationFailures([&](int k) {
        SCOPED_TRACE(k);
        const CBaseline before;
        const bool bInjected = attempt(k);
        ExpectBackTo(before);
        return bInjected;
    });
    ExpectSweepDone(cFaults);
}

// Allocates nothing: usable while a fault is armed.
bool HasName(IPin* pPin, LPCWSTR pName) {
    PIN_INFO info = {};
    if (FAILED(pPin->QueryPinInfo(&info))) {
        return false;
    }
    if (info.pFilter) {
        info.pFilter->Release();
    }
    return std::wcscmp(info.achName, pName) == 0;
}

// A full enumeration gives the 11 pins in position order, named as they must
// be, and leaves nine mixing inputs.
void ExpectElevenNamedPins(CMixerBench& bench) {
    IEnumPins* pEnum = NULL;
    ASSERT_EQ(S_OK, bench.Filter()->EnumPins(&pEnum));
    IPin* apPins[12] = {};
    ULONG cFetched = 0;
    EXPECT_EQ(S_FALSE, pEnum->Next(12, apPins, &cFetched));
    pEnum->Release();
    ASSERT_EQ(11u, cFetched);
    for (ULONG i = 0; i < cFetched; ++i) {
        std::wstring expected = i == 0 ? L"XForm In" : i == 1 ? L"XForm Out" : L"Mixing In 0";
        if (i >= 2) {
            expected += static_cast<wchar_t>(L'0' + (i - 2));
        }
        EXPECT_TRUE(HasName(apPins[i], expected.c_str())) << "position " << i;
        EXPECT_EQ(static_cast<IPin*>(bench.Mixer()->GetPin(static_cast<int>(i))), apPins[i]);
        apPins[i]->Release();
    }
    EXPECT_EQ(9, bench.Mixer()->MixPinCount());
}

// The whole path works: with every pin connected and the filter paused, a
// mixing buffer and a main sample give one output sample of the main length
// and one MixBuffer call with the mixing bytes.
void ExpectOneSampleThrough(CMixerBench& bench) {
    CCountingMixCallback mix;
    ASSERT_EQ(S_OK, bench.Mixer()->SetMixCallback(&mix));
    if (bench.Mixer()->ConnectedMixPinCount() == 0) {
        ASSERT_EQ(S_OK, bench.ConnectMix(0, 0, bench.PcmType()));
    }
    FILTER_STATE state = State_Stopped;
    bench.Filter()->GetState(0, &state);
    if (state == State_Stopped) {
        ASSERT_EQ(S_OK, bench.Filter()->Pause());
    }
    const int cBefore = bench.OutputPeer().cReceived;
    CFakeSample mixSample(kBytes, Tagged(7, 1, kBytes));
    ASSERT_EQ(S_OK, bench.MemInput(2)->Receive(&mixSample));
    CFakeSample main(kBytes, Tagged(9, 0, kBytes));
    EXPECT_EQ(S_OK, bench.MemInput(0)->Receive(&main));
    EXPECT_EQ(cBefore + 1, bench.OutputPeer().cReceived);
    EXPECT_EQ(kBytes, bench.OutputPeer().lLastActual);
    EXPECT_EQ(1, mix.Calls());
    EXPECT_EQ(7, mix.LastByte(0));
    EXPECT_EQ(1, mix.LastByte(1));
    EXPECT_EQ(S_OK, bench.Filter()->Stop());
    EXPECT_EQ(S_OK, bench.Mixer()->SetMixCallback(NULL));
}

TEST(FilterFaults, CreationAnswersOutOfMemoryAndLeavesNothing) {
    SweepLeavingNothing([&](int k) {
        bool bInjected = false;
        HRESULT hr = S_OK;
        CArmedFault fault(k);
        CUnknown* const pObject = CKorvoAudioMixerFilter::CreateInstance(NULL, &hr);
        bInjected = fault.Disarm();
        if (pObject) {
            EXPECT_EQ(S_OK, hr);
            pObject->NonDelegatingAddRef();
            EXPECT_EQ(11, static_cast<CKorvoAudioMixerFilter*>(pObject)->GetPinCount());
            pObject->NonDelegatingRelease();
        } else {
            EXPECT_TRUE(bInjected);
            EXPECT_EQ(E_OUTOFMEMORY, hr);
        }
        return bInjected;
    });
}

TEST(FilterFaults, PinsCreatedOnDemandFailCleanlyAndAreCreatedByTheNextRequest) {
    const struct {
        const char* name;
        // The request under test; answers whether it succeeded, after
        // checking what it answered.
        std::function<bool(CMixerBench&)> request;
    } cases[] = {
        {"main pins through position 0",
         [](CMixerBench& bench) {
             CBasePin* const pPin = bench.Mixer()->GetPin(0);
             // Both main pins come together or not at all.
             EXPECT_EQ(pPin != NULL, bench.Mixer()->OutputPin() != NULL);
             return pPin != NULL;
         }},
        {"mixing inputs up to a name through FindPin",
         [](CMixerBench& bench) {
             IPin* pPin = reinterpret_cast<IPin*>(1);
             const HRESULT hr = bench.Filter()->FindPin(L"Mixing In 07", &pPin);
             if (hr != S_OK) {
                 EXPECT_EQ(E_OUTOFMEMORY, hr);
                 EXPECT_EQ(nullptr, pPin);
                 return false;
             }
             EXPECT_TRUE(HasName(pPin, L"Mixing In 07"));
             pPin->Release();
             return true;
         }},
        {"every pin through an enumeration",
         [](CMixerBench& bench) {
             IEnumPins* pEnum = NULL;
             HRESULT hr = bench.Filter()->EnumPins(&pEnum);
             if (FAILED(hr)) {
                 EXPECT_EQ(E_OUTOFMEMORY, hr);
                 EXPECT_EQ(nullptr, pEnum);
                 return false;
             }
             IPin* apPins[11] = {};
             ULONG cFetched = 99;
             hr = pEnum->Next(11, apPins, &cFetched);
             pEnum->Release();
             if (hr != S_OK) {
                 // A pin that cannot be created breaks the enumeration; the
                 // call hands out nothing.
                 EXPECT_TRUE(hr == VFW_E_ENUM_OUT_OF_SYNC || hr == E_OUTOFMEMORY) << hr;
                 EXPECT_EQ(0u, cFetched);
                 return false;
             }
             EXPECT_EQ(11u, cFetched);
             for (IPin* pPin : apPins) {
                 pPin->Release();
             }
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepLeavingNothing([&](int k) {
            bool bInjected = false;
            CMixerBench bench;
            if (!bench.Mixer()) {
                ADD_FAILURE() << "no filter";
                return false;
            }
            bool bSucceeded = false;
            {
                // The checks inside the request allocate only when they fail.
                CArmedFault fault(k);
                bSucceeded = c.request(bench);
                bInjected = fault.Disarm();
            }
            EXPECT_TRUE(bSucceeded || bInjected);
            if (!bSucceeded) {
                EXPECT_TRUE(c.request(bench)) << "the next request must succeed";
            }
            ExpectElevenNamedPins(bench);
            EXPECT_TRUE(bench.Close());
            return bInjected;
        });
    }
}

// Connection steps in their order; each case runs the earlier ones unarmed.
enum class Step { Main, Output, Mix };

TEST(FilterFaults, ConnectionFailuresLeaveThePinsUnconnectedAndTheNextAttemptWorks) {
    const struct {
        const char* name;
        Step step;
    } cases[] = {
        {"main input, with the upstream allocator handshake", Step::Main},
        {"output, with allocator negotiation", Step::Output},
        {"mixing input", Step::Mix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepLeavingNothing([&](int k) {
            bool bInjected = false;
            CMixerBench bench;
            ExpectElevenNamedPins(bench);
            if (c.step != Step::Main) {
                EXPECT_EQ(S_OK, bench.ConnectMain());
            }
            if (c.step == Step::Mix) {
                EXPECT_EQ(S_OK, bench.ConnectOutput());
            }
            auto attempt = [&] {
                switch (c.step) {
                    case Step::Main:
                        return bench.ConnectMain();
                    case Step::Output:
                        return bench.ConnectOutput();
                    case Step::Mix:
                        break;
                }
                return bench.ConnectMix(0, 0, bench.PcmType());
            };
            CArmedFault fault(k);
            const HRESULT hr = attempt();
            bInjected = fault.Disarm();

            const int n = c.step == Step::Main ? 0 : c.step == Step::Output ? 1 : 2;
            CFakePeerPin& peer = c.step == Step::Main     ? bench.MainPeer()
                                 : c.step == Step::Output ? bench.OutputPeer()
                                                          : bench.MixPeer(0);
            CBasePin* const pPin = bench.Mixer()->GetPin(n);
            if (FAILED(hr)) {
                EXPECT_TRUE(bInjected);
                EXPECT_EQ(E_OUTOFMEMORY, hr);
                EXPECT_FALSE(pPin->IsConnected());
                EXPECT_EQ(0, peer.RefCount()) << "the refused peer is still referenced";
                if (c.step == Step::Output) {
                    EXPECT_EQ(nullptr, bench.OutputPeer().ConnectedPin());
                }
                EXPECT_EQ(0, bench.Mixer()->ConnectedMixPinCount());
                EXPECT_EQ(S_OK, attempt()) << "the next attempt must connect";
            } else {
                EXPECT_EQ(S_OK, hr);
            }
            EXPECT_TRUE(pPin->IsConnected());
            if (c.step == Step::Main) {
                EXPECT_EQ(S_OK, bench.ConnectOutput());
            }
            EXPECT_EQ(c.step == Step::Mix ? 1 : 0, bench.Mixer()->ConnectedMixPinCount());
            ExpectOneSampleThrough(bench);
            EXPECT_TRUE(bench.Close());
            return bInjected;
        });
    }
}

TEST(FilterFaults, PauseThatCannotCommitStaysStoppedAndTheNextPauseStreams) {
    SweepLeavingNothing([&](int k) {
        bool bInjected = false;
        CMixerBench bench;
        EXPECT_EQ(S_OK, bench.ConnectAll(1));
        CArmedFault fault(k);
        const HRESULT hr = bench.Filter()->Pause();
        bInjected = fault.Disarm();
        FILTER_STATE state = State_Running;
        bench.Filter()->GetState(0, &state);
        if (FAILED(hr)) {
            EXPECT_TRUE(bInjected);
            EXPECT_EQ(E_OUTOFMEMORY, hr);
            EXPECT_EQ(State_Stopped, state);
        } else {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(State_Paused, state);
        }
        ExpectOneSampleThrough(bench);
        EXPECT_TRUE(bench.Close());
        return bInjected;
    });
}

TEST(FilterFaults, RingThatCannotBeAllocatedQueuesNothingAndTheNextSampleSizesIt) {
    SweepLeavingNothing([&](int k) {
        bool bInjected = false;
        CMixerBench bench;
        EXPECT_EQ(S_OK, bench.ConnectAll(1));
        EXPECT_EQ(S_OK, bench.Filter()->Pause());
        CMixerFilterMixingInputPin* const pPin = bench.MixPin(0);
        CFakeSample first(300, Tagged(7, 0, 300));
        CArmedFault fault(k);
        const HRESULT hr = bench.MemInput(2)->Receive(&first);
        bInjected = fault.Disarm();
        if (FAILED(hr)) {
            EXPECT_TRUE(bInjected);
            EXPECT_EQ(E_OUTOFMEMORY, hr);
            EXPECT_EQ(0, bench.InputStats(0).cPending);
            EXPECT_EQ(0, pPin->SlotSize());
            EXPECT_EQ(S_OK, bench.MemInput(2)->Receive(&first));
        } else {
            EXPECT_EQ(S_OK, hr);
        }
        EXPECT_EQ(1, bench.InputStats(0).cPending);
        EXPECT_EQ(300, pPin->SlotSize());
        EXPECT_EQ(0, first.RefCount());
        EXPECT_TRUE(bench.Close());
        return bInjected;
    });
}

// A sample that carries a media type (the one already agreed) makes both the
// base input pin and the mixing pass copy it.
TEST(FilterFaults, SamplesCarryingAMediaTypeAreEitherRefusedOrPassedWhole) {
    const struct {
        const char* name;
        int n;  // the pin that receives the typed sample
    } cases[] = {{"main input", 0}, {"mixing input", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepLeavingNothing([&](int k) {
            bool bInjected = false;
            CMixerBench bench;
            EXPECT_EQ(S_OK, bench.ConnectAll(1));
            CCountingMixCallback mix;
            EXPECT_EQ(S_OK, bench.Mixer()->SetMixCallback(&mix));
            EXPECT_EQ(S_OK, bench.Filter()->Pause());
            bench.OutputPeer().bKeepLast = true;
            CFakeSample mixSample(kBytes, Tagged(7, 1, kBytes));
            CFakeSample main(kBytes, Tagged(9, 0, kBytes));
            CFakeSample& typed = c.n == 0 ? main : mixSample;
            typed.mediaType = MakePcmType();
            if (c.n == 0) {
                EXPECT_EQ(S_OK, bench.MemInput(2)->Receive(&mixSample));
            }

            CArmedFault fault(k);
            const HRESULT hr = bench.MemInput(c.n)->Receive(&typed);
            bInjected = fault.Disarm();

            CMixerFilterMixingInputPin* const pMixPin = bench.MixPin(0);
            if (c.n == 0) {
                if (hr == S_OK) {
                    // Delivered: with its type, after one MixBuffer call.
                    EXPECT_EQ(1, bench.OutputPeer().cReceived);
                    EXPECT_EQ(1, mix.Calls());
                    EXPECT_EQ(0, bench.InputStats(0).cPending);
                    AM_MEDIA_TYPE* pmt = NULL;
                    IMediaSample* const pOut = bench.OutputPeer().LastSample();
                    EXPECT_EQ(S_OK, pOut ? pOut->GetMediaType(&pmt) : E_POINTER)
                        << "the type change was lost";
                    if (pmt) {
                        EXPECT_TRUE(IsEqualGUID(pmt->majortype, MEDIATYPE_Audio));
                        DeleteMediaType(pmt);
                    }
                } else {
                    EXPECT_TRUE(bInjected);
                    EXPECT_EQ(E_OUTOFMEMORY, hr);
                    EXPECT_EQ(0, bench.OutputPeer().cReceived);
                }
            } else if (hr == S_OK) {
                EXPECT_EQ(1, bench.InputStats(0).cPending);
            } else {
                EXPECT_TRUE(bInjected);
                EXPECT_EQ(E_OUTOFMEMORY, hr);
                EXPECT_EQ(0, bench.InputStats(0).cPending);
            }
            EXPECT_FALSE(pMixPin->IsEndOfStream());
            bench.OutputPeer().ReleaseLastSample();
            bench.OutputPeer().bKeepLast = false;
            // Whatever happened, the stream goes on.
            EXPECT_EQ(S_OK, bench.Filter()->Stop());
            EXPECT_EQ(S_OK, bench.Mixer()->SetMixCallback(NULL));
            while (pMixPin->DiscardOldestBuffer()) {
            }
            ExpectOneSampleThrough(bench);
            EXPECT_TRUE(bench.Close());
            return bInjected;
        });
    }
}

}  // namespace
