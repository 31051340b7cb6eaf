// The mixer filter as a COM object: its pin set created on demand with names
// matching positions, the pins' ids and FindPin, QueryInterface and reference counts,
// the callback registration, the stop, and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testkit/FakeSample.h"
#include "testkit/RecordingMixCallback.h"
#include "MixerGraph.h"
#include "dsbase/Allocator.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "mixpin/MixingInputPin.h"
#if !defined(_WIN32)
#include "platform/native/TestHooks.h"
#endif
#include "testkit/CountingUnknown.h"
#include "testkit/MediaTypes.h"

namespace {

// Yields a marker text instead of failing, so that a comparison with an expected name shows which
// pin went wrong.
std::wstring PinName(IPin* pPin) {
    PIN_INFO info = {};
    if (FAILED(pPin->QueryPinInfo(&info))) {
        return L"<error>";
    }
    if (info.pFilter) {
        // QueryPinInfo hands out the filter with a reference of its own. Without this Release
        // every name lookup would keep the filter alive, and the tests of reference counts and
        // destruction would fail.
        info.pFilter->Release();
    }
    return info.achName;
}

// The number is padded to at least two digits and never cut: 3 gives "Mixing In 03" and 123 gives
// "Mixing In 123".
std::wstring MixName(int k) {
    wchar_t buf[32];
    std::swprintf(buf, 32, L"Mixing In %02d", k);
    return buf;
}

// The index in the list is the pin's position: 0 and 1 are the main pins, and mixing input k sits
// at position 2 + k. The last one, "Mixing In 08", is therefore at position 10.
std::vector<std::wstring> ExpectedPinNames() {
    std::vector<std::wstring> names = {L"XForm In", L"XForm Out"};
    for (int k = 0; k < 9; ++k) {
        names.push_back(MixName(k));
    }
    return names;
}

// Every pin of one full enumeration, by name.
std::vector<std::wstring> EnumeratePinNames(IBaseFilter* pFilter) {
    std::vector<std::wstring> names;
    ComPtr<IEnumPins> pEnum;
    // An empty list is enough as an error report, because the callers compare it with eleven
    // names.
    if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
        return names;
    }
    IPin* pPin = NULL;
    // The fetched count may be NULL because just one pin is asked for at a time. Each pin arrives
    // with a reference, which is given back after its name is read.
    while (pEnum->Next(1, &pPin, NULL) == S_OK) {
        names.push_back(PinName(pPin));
        pPin->Release();
    }
    return names;
}

// Narrows by a plain cast, which suits the ASCII pin names used here. The result goes into
// messages and traces, not into comparisons.
std::string Narrow(const wchar_t* p) {
    std::string s;
    for (; *p; ++p) {
        s.push_back(static_cast<char>(*p));
    }
    return s;
}

// Reads the count from the return value of Release, so it leaves the object as it was. The caller
// must hold a reference, or this Release would be the last one.
LONG RefCountOf(IUnknown* pUnk) {
    pUnk->AddRef();
    return static_cast<LONG>(pUnk->Release());
}

TEST(MixerFilterPins, NewFilterReportsElevenPinsAndHasNone) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    // The count is a fixed promise and not the number of existing pins. The accessors below only
    // look and must not create anything, or the zero and the null pointers would not hold.
    EXPECT_EQ(11, pMixer->GetPinCount());
    EXPECT_EQ(0, pMixer->MixPinCount());
    EXPECT_EQ(nullptr, pMixer->MainInput());
    EXPECT_EQ(nullptr, pMixer->OutputPin());
    EXPECT_EQ(1, pMixer->GetPinVersion());
}

TEST(MixerFilterPins, EnumerationYieldsElevenNamedPinsOnceAndCreatesNoMore) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    EXPECT_EQ(ExpectedPinNames(), EnumeratePinNames(filter.Get()));
    EXPECT_EQ(9, pMixer->MixPinCount());
    // The second enumeration has to find the pins that the first one created, so neither the names
    // nor the number of mixing inputs may change.
    EXPECT_EQ(ExpectedPinNames(), EnumeratePinNames(filter.Get()));
    EXPECT_EQ(9, pMixer->MixPinCount());
    // Creating pins on demand must not raise the version. An enumerator compares it with the one
    // it started from and reports itself out of sync when they differ.
    EXPECT_EQ(1, pMixer->GetPinVersion());
}

TEST(MixerFilterPins, RunWithoutConnectionsCreatesAllPins) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    // Run is called straight from the stopped state with nothing connected, and still has to
    // succeed and create the pins.
    ASSERT_EQ(S_OK, filter->Run(0));
    EXPECT_EQ(9, pMixer->MixPinCount());
    EXPECT_NE(nullptr, pMixer->MainInput());
    EXPECT_NE(nullptr, pMixer->OutputPin());
    EXPECT_EQ(S_OK, filter->Stop());
}

TEST(MixerFilterPins, FirstPauseWithBothMainPinsConnectedCreatesAllPins) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 1, 100)));
    // Connecting the main pins alone creates no mixing input. They come with the first pause, so
    // the application finds them from then on.
    EXPECT_EQ(0, g.Mixer()->MixPinCount());
    ASSERT_EQ(S_OK, g.MixerFilter()->Pause());
    EXPECT_EQ(9, g.Mixer()->MixPinCount());
    EXPECT_EQ(S_OK, g.MixerFilter()->Stop());
}

// The id is allocated by the pin and freed by the caller, so it is copied into a string first. A
// success that delivers no string is treated as an error too.
std::wstring PinId(IPin* pPin) {
    LPWSTR pId = NULL;
    if (FAILED(pPin->QueryId(&pId)) || !pId) {
        return L"<error>";
    }
    std::wstring id = pId;
    CoTaskMemFree(pId);
    return id;
}

// Each pin's id is its own, and FindPin finds every pin by its id and by its
// name: what graph persistence stores and looks up again.
TEST(MixerFilterPins, EveryPinIsFoundByItsOwnIdAndByItsName) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    EnumeratePinNames(filter.Get());  // all 11 pins exist
    // The main pins have ids that differ from their names, "In" against "XForm In". For the mixing
    // inputs id and name are the same text.
    std::vector<std::wstring> expectedIds = {L"In", L"Out"};
    for (int k = 0; k < 9; ++k) {
        expectedIds.push_back(MixName(k));
    }
    std::vector<std::wstring> ids;
    for (int n = 0; n < 11; ++n) {
        SCOPED_TRACE(::testing::Message() << "pin " << n);
        IPin* const pPin = MixerPin(pMixer, n);
        ids.push_back(PinId(pPin));
        // Both keys must lead to the same object. The pointer comparison below would notice a
        // second pin created under an existing name.
        for (const std::wstring& key : {ids.back(), PinName(pPin)}) {
            ComPtr<IPin> found;
            EXPECT_EQ(S_OK, filter->FindPin(key.c_str(), found.ReleaseAndGetAddressOf()))
                << Narrow(key.c_str());
            EXPECT_EQ(pPin, found.Get()) << Narrow(key.c_str());
        }
    }
    EXPECT_EQ(expectedIds, ids);
    // Looking up existing pins must not have created further ones.
    EXPECT_EQ(9, pMixer->MixPinCount());
}

TEST(MixerFilterPins, FindPinKnowsTheRegistrationNamesExactlyAndNothingPastTheEleventhPin) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    EnumeratePinNames(filter.Get());
    // "Input" and "Output" are a third pair of accepted keys besides the ids and the names. All
    // other rows differ from a valid key in case, number of digits or a trailing blank, are empty,
    // or name an input past the eleventh pin: "Mixing In 09" would be position 11.
    const struct {
        const wchar_t* id;
        int position;  // -1: not found
    } cases[] = {
        {L"Input", 0},         {L"Output", 1},       {L"Mixing In 09", -1},
        {L"Mixing In 10", -1}, {L"in", -1},          {L"XFORM IN", -1},
        {L"input", -1},        {L"Mixing In 8", -1}, {L"Mixing In 008", -1},
        {L"mixing in 00", -1}, {L"In ", -1},         {L"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "FindPin \"" << Narrow(c.id) << "\"");
        // A non-null marker, so that the null check below proves that FindPin cleared the pointer
        // and did not just leave it alone.
        IPin* pPin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(c.position >= 0 ? S_OK : VFW_E_NOT_FOUND, filter->FindPin(c.id, &pPin));
        if (c.position >= 0) {
            EXPECT_EQ(MixerPin(pMixer, c.position), pPin);
            pPin->Release();
        } else {
            EXPECT_EQ(nullptr, pPin);
        }
    }
    // None of the refused names may have created an input on the way to being refused.
    EXPECT_EQ(9, pMixer->MixPinCount());
    IPin* pPin = reinterpret_cast<IPin*>(1);
    // A NULL name counts as a name that no pin has. Only a NULL result pointer is an argument
    // error.
    EXPECT_EQ(VFW_E_NOT_FOUND, filter->FindPin(NULL, &pPin));
    EXPECT_EQ(nullptr, pPin);
    EXPECT_EQ(E_POINTER, filter->FindPin(L"Input", NULL));
}

TEST(MixerFilterPins, FindPinOnNewFilterCreatesMixingInputsUpToTheNameAlone) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);

    ComPtr<IPin> pin07;
    ASSERT_EQ(S_OK, filter->FindPin(L"Mixing In 07", pin07.ReleaseAndGetAddressOf()));
    EXPECT_EQ(L"Mixing In 07", PinName(pin07.Get()));
    // Number 07 is the eighth mixing input, so 00 to 06 are created along with it and nothing
    // beyond it. Creation goes in order because a pin's name follows from its position.
    EXPECT_EQ(8, pMixer->MixPinCount());
    // Names match positions for every pin created on the way.
    for (int k = 0; k < 8; ++k) {
        // GetPin counts the main pins too, hence 2 + k, although neither of them exists at this
        // point.
        EXPECT_EQ(MixName(k), PinName(pMixer->GetPin(2 + k)));
    }
    // Mixing inputs only: the main pins still do not exist.
    EXPECT_EQ(nullptr, pMixer->MainInput());
    EXPECT_EQ(11, pMixer->GetPinCount());

    ComPtr<IPin> again;
    ASSERT_EQ(S_OK, filter->FindPin(L"Mixing In 07", again.ReleaseAndGetAddressOf()));
    // The same object again, and the number of inputs stays at eight: an existing pin is found and
    // not replaced.
    EXPECT_EQ(pin07.Get(), again.Get());
    EXPECT_EQ(8, pMixer->MixPinCount());
    ComPtr<IPin> pin08;
    ASSERT_EQ(S_OK, filter->FindPin(L"Mixing In 08", pin08.ReleaseAndGetAddressOf()));
    EXPECT_EQ(9, pMixer->MixPinCount());
    // Never past the eleventh pin, not even by creating it.
    ComPtr<IPin> pin09;
    EXPECT_EQ(VFW_E_NOT_FOUND, filter->FindPin(L"Mixing In 09", pin09.ReleaseAndGetAddressOf()));
    EXPECT_EQ(9, pMixer->MixPinCount());
    EXPECT_EQ(nullptr, pMixer->MainInput());
}

TEST(MixerFilterPins, FindPinOnNewFilterCreatesTheMainPinsByTheirIdsAndNames) {
    const struct {
        const wchar_t* id;
        int position;
    } cases[] = {{L"In", 0},  {L"XForm In", 0},  {L"Input", 0},
                 {L"Out", 1}, {L"XForm Out", 1}, {L"Output", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.id));
        // A new filter for every key, so that each key has to create the pins itself and does not
        // find those of the row before.
        CKorvoAudioMixerFilter* pMixer = NULL;
        ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
        ASSERT_TRUE(filter);
        ComPtr<IPin> pin;
        ASSERT_EQ(S_OK, filter->FindPin(c.id, pin.ReleaseAndGetAddressOf()));
        // Holds for the output's keys as well: asking for "Out" also brings the main input into
        // being, so the two appear as a pair.
        ASSERT_NE(nullptr, pMixer->MainInput());
        EXPECT_EQ(MixerPin(pMixer, c.position), pin.Get());
        EXPECT_EQ(0, pMixer->MixPinCount());
    }
}

TEST(MixerFilterPins, GetPinBeyondTheCountCreatesUnlistedInputsNamedByPosition) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    // A negative position is refused before anything is created, as the next two checks show.
    EXPECT_EQ(nullptr, pMixer->GetPin(-1));
    EXPECT_EQ(0, pMixer->MixPinCount());
    EXPECT_EQ(nullptr, pMixer->MainInput());

    EnumeratePinNames(filter.Get());
    // GetPin is not bound by the reported count of eleven. Position 11 is mixing input 9, which
    // neither FindPin nor the enumeration offers.
    EXPECT_EQ(MixName(9), PinName(pMixer->GetPin(11)));
    EXPECT_EQ(MixName(10), PinName(pMixer->GetPin(12)));
    // Far past the end, across the list's first chunk boundaries.
    EXPECT_EQ(MixName(123), PinName(pMixer->GetPin(125)));
    // Position 125 is mixing input 123, so the inputs 0 to 123 exist now, 124 of them.
    EXPECT_EQ(124, pMixer->MixPinCount());
    // A pin from the middle, read after the list has grown, must still be at its place.
    EXPECT_EQ(MixName(40), PinName(pMixer->GetPin(42)));
    // The extra inputs stay unlisted: the enumeration still ends after eleven pins.
    EXPECT_EQ(ExpectedPinNames(), EnumeratePinNames(filter.Get()));
}

TEST(MixerFilterPins, EnumeratorAfterSkipGetsThePinOfItsPosition) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    ComPtr<IEnumPins> pEnum;
    ASSERT_EQ(S_OK, filter->EnumPins(pEnum.ReleaseAndGetAddressOf()));
    // Skipping on a new filter must not shift the names. After five skipped positions the next pin
    // is the one at position 5, and 5 - 2 makes it "Mixing In 03".
    ASSERT_EQ(S_OK, pEnum->Skip(5));
    IPin* pPin = NULL;
    ASSERT_EQ(S_OK, pEnum->Next(1, &pPin, NULL));
    EXPECT_EQ(L"Mixing In 03", PinName(pPin));
    pPin->Release();
}

TEST(MixerFilterPins, EnumeratorGoesOnAfterFindPinCreatedAPin) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    ComPtr<IEnumPins> pEnum;
    ASSERT_EQ(S_OK, filter->EnumPins(pEnum.ReleaseAndGetAddressOf()));
    ComPtr<IPin> found;
    // Creates three inputs behind the enumerator's back. Had this changed the pin version, the
    // next call of Next would answer that the enumerator is out of sync.
    ASSERT_EQ(S_OK, filter->FindPin(L"Mixing In 02", found.ReleaseAndGetAddressOf()));
    std::vector<std::wstring> names;
    IPin* pPin = NULL;
    HRESULT hr;
    // The result is kept for the check after the loop, since S_FALSE is the regular end and an
    // error would end the loop just the same.
    while ((hr = pEnum->Next(1, &pPin, NULL)) == S_OK) {
        names.push_back(PinName(pPin));
        pPin->Release();
    }
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(ExpectedPinNames(), names);
}

TEST(MixerFilterPins, ConcurrentRequestsCreateEachPinOnce) {
    // One round may happen to run without any overlap, so the race is repeated, each time with a
    // new filter that has no pins yet.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        CKorvoAudioMixerFilter* pMixer = NULL;
        ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
        ASSERT_TRUE(filter);
        constexpr int kThreads = 4;
        std::vector<std::future<std::vector<CBasePin*>>> results;
        for (int t = 0; t < kThreads; ++t) {
            results.push_back(std::async(std::launch::async, [pMixer, t] {
                // Each thread asks in its own order, so that creation races.
                std::vector<CBasePin*> pins(40);
                for (int i = 0; i < 40; ++i) {
                    // Even threads go up from 0 and odd ones down from 39. The descending ones ask
                    // for the highest position first, so they need the whole row of inputs while
                    // the others are still creating the first ones.
                    const int n = (t % 2) ? 39 - i : i;
                    pins[static_cast<size_t>(n)] = pMixer->GetPin(n);
                }
                return pins;
            }));
        }
        std::vector<std::vector<CBasePin*>> seen;
        for (auto& f : results) {
            ASSERT_TRUE(ReadyWithin(f));
            seen.push_back(f.get());
        }
        // Forty positions less the two main pins. More would mean that two threads had created the
        // same input.
        EXPECT_EQ(38, pMixer->MixPinCount());
        for (int n = 0; n < 40; ++n) {
            for (int t = 1; t < kThreads; ++t) {
                // All threads must have received the same object for a position, so each is
                // compared with the first thread.
                EXPECT_EQ(seen[0][static_cast<size_t>(n)],
                          seen[static_cast<size_t>(t)][static_cast<size_t>(n)]);
            }
        }
        for (int k = 0; k < 38; ++k) {
            // The names must still match the positions, whichever thread created the pin.
            EXPECT_EQ(MixName(k), PinName(pMixer->GetPin(2 + k)));
        }
    }
}

// Threads that read the main pins without any lock of the filter (a mixing
// input's type check, the type list, the pin accessors) while another thread
// creates them see no main pin or both main pins whole. ThreadSanitizer
// (native-tsan) reports a pin read before it was published.
TEST(MixerFilterPins, MainPinsAppearWholeToThreadsReadingThemMeanwhile) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        CKorvoAudioMixerFilter* pMixer = NULL;
        ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
        ASSERT_TRUE(filter);
        // A mixing input before the main pins: its checks read the main input.
        IPin* const pMixPin = MixerPin(pMixer, 2);
        ASSERT_NE(nullptr, pMixPin);
        // The mixing input must not have brought the main pins with it, or the reader below would
        // have nothing to wait for.
        ASSERT_EQ(nullptr, pMixer->MainInput());
        // Holds the reader back until the main thread is about to create the pins, so that reading
        // and creation overlap.
        std::atomic<bool> bGo{false};
        std::future<std::wstring> reader = std::async(std::launch::async, [&] {
            const CMediaType mt = MakePcmType();
            while (!bGo) {
                std::this_thread::yield();
            }
            // Without a limit the reader would spin for ever if the main pins never appeared. When
            // time runs out, the check after the loop returns an error text.
            const auto deadline = std::chrono::steady_clock::now() + kDeadline;
            while (!pMixer->MainInput() && std::chrono::steady_clock::now() < deadline) {
                // The main input may appear between the loop's test and these two calls. The
                // expected answers must hold then as well, because the new main input is not
                // connected.
                if (pMixPin->QueryAccept(&mt) != S_FALSE) {
                    return std::wstring(L"QueryAccept accepted without a main input");
                }
                CMediaType listed;
                if (pMixer->GetMediaType(0, &listed) != E_UNEXPECTED) {
                    return std::wstring(L"a type listed without a main input");
                }
            }
            CTransformInputPin* const pMain = pMixer->MainInput();
            CTransformOutputPin* const pOut = pMixer->OutputPin();
            // The loop ends as soon as the main input is visible, and by then the output must be
            // visible too.
            if (!pMain || !pOut) {
                return std::wstring(L"one main pin without the other");
            }
            // Reading both names and asking once more makes the reader use the pins and not only
            // their addresses. Everything is returned as one text, so the test thread does the
            // comparing.
            return PinName(pMain) + L"|" + PinName(pOut) + L"|" +
                   (pMixPin->QueryAccept(&mt) == S_FALSE ? L"refused" : L"accepted");
        });
        bGo = true;
        ASSERT_NE(nullptr, pMixer->GetPin(0));
        ASSERT_TRUE(ReadyWithin(reader));
        EXPECT_EQ(L"XForm In|XForm Out|refused", reader.get());
    }
}

TEST(MixerFilterIdentity, AnswersItsInterfacesWithOneReferenceEach) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    // The count with the test's own reference included. All later counts are measured against it.
    const LONG cBase = RefCountOf(filter.Get());

    // Through each interface of its own, every interface of the filter.
    std::vector<const IID*> own = {&IID_IKorvoAudioMixerCallback, &IID_IKorvoAudioMixerStatistics};
#if defined(_WIN32)
    own.push_back(&IID_ISpecifyPropertyPages);
#endif
    for (const IID* piid : own) {
        IUnknown* pItf = NULL;
        ASSERT_EQ(S_OK, filter->QueryInterface(*piid, reinterpret_cast<void**>(&pItf)));
        ASSERT_NE(nullptr, pItf);
        // The interface shares the filter's reference count: exactly one more for the pointer
        // handed out, with no separate count of its own.
        EXPECT_EQ(cBase + 1, RefCountOf(filter.Get()));
        IBaseFilter* pBack = NULL;
        ASSERT_EQ(S_OK, pItf->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pBack)));
        // The way back from an interface has to end at the same pointer, as COM's rules of
        // identity demand.
        EXPECT_EQ(filter.Get(), pBack);
        pBack->Release();
        pItf->Release();
        EXPECT_EQ(cBase, RefCountOf(filter.Get()));
    }

    const IID* others[] = {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup,
                           &IID_IUnknown};
    for (const IID* piid : others) {
        void* pv = NULL;
        EXPECT_EQ(S_OK, filter->QueryInterface(*piid, &pv));
        ASSERT_NE(nullptr, pv);
        static_cast<IUnknown*>(pv)->Release();
    }
    void* pv = reinterpret_cast<void*>(1);
    // An interface the filter does not implement. The marker value in pv shows that a refusal
    // clears the pointer.
    EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(kIidTestMixCallback, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, filter->QueryInterface(IID_IKorvoAudioMixerCallback, NULL));
    // Neither the successful queries nor the refused ones may leave a reference behind.
    EXPECT_EQ(cBase, RefCountOf(filter.Get()));

    // The object's own setup registers nothing: the module does.
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(S_OK, filter.As(IID_IAMovieSetup, &setup));
    // S_FALSE is a success code, so a caller that goes through this interface does not see a
    // failure although nothing was registered.
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_EQ(S_FALSE, setup->Unregister());

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_KorvoAudioMixerFilter, clsid));
}

#if defined(_WIN32)
// The one page, in an array the caller frees with CoTaskMemFree.
TEST(MixerFilterIdentity, NamesItsPropertyPage) {
    ComPtr<IBaseFilter> filter = CreateMixer(nullptr);
    ASSERT_TRUE(filter);
    ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(S_OK, filter.As(IID_ISpecifyPropertyPages, &specify));
    EXPECT_EQ(E_POINTER, specify->GetPages(NULL));
    CAUUID pages = {};
    ASSERT_EQ(S_OK, specify->GetPages(&pages));
    ASSERT_EQ(1u, pages.cElems);
    ASSERT_NE(nullptr, pages.pElems);
    EXPECT_TRUE(IsEqualCLSID(CLSID_KorvoAudioMixerPropertyPage, pages.pElems[0]));
    CoTaskMemFree(pages.pElems);
}
#else
// Natively there is no page, so the filter names none.
TEST(MixerFilterIdentity, NamesNoPropertyPageNatively) {
    // ISpecifyPropertyPages's identifier, which the portable layer does not declare.
    constexpr IID kIidSpecifyPropertyPages = {
        0xb196b28b, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};
    ComPtr<IBaseFilter> filter = CreateMixer(nullptr);
    ASSERT_TRUE(filter);
    // A non-null marker, to show that the refusal clears the pointer.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(kIidSpecifyPropertyPages, &pv));
    EXPECT_EQ(nullptr, pv);
}
#endif

TEST(MixerFilterIdentity, AggregatedFilterCountsOnItsOuterObject) {
    // Declared before the filter is created, and it lives until the end of the test, because the
    // aggregated filter calls it for every counted reference.
    CCountingUnknown outer;
    CKorvoAudioMixerFilter* pMixer = NULL;
    HRESULT hr = S_OK;
    CUnknown* const pInner = CKorvoAudioMixerFilter::CreateInstance(&outer, &hr);
    ASSERT_NE(nullptr, pInner);
    EXPECT_EQ(S_OK, hr);
    pMixer = static_cast<CKorvoAudioMixerFilter*>(pInner);
    // A newly created object has an inner count of 0. This takes the one reference that keeps the
    // inner object alive, and the last line of the test gives it back.
    pInner->NonDelegatingAddRef();

    std::vector<const IID*> own = {&IID_IKorvoAudioMixerCallback, &IID_IKorvoAudioMixerStatistics};
#if defined(_WIN32)
    own.push_back(&IID_ISpecifyPropertyPages);
#endif
    for (const IID* piid : own) {
        IUnknown* pItf = NULL;
        // The non-delegating query is the inner object's own. The ordinary QueryInterface would be
        // passed on to the outer object.
        ASSERT_EQ(S_OK,
                  pInner->NonDelegatingQueryInterface(*piid, reinterpret_cast<void**>(&pItf)));
        EXPECT_EQ(1, outer.RefCount());  // the reference went to the outer object
        pItf->Release();
        EXPECT_EQ(0, outer.RefCount());
    }
    // A pin's references are the filter's, so the outer object's too.
    IPin* pPin = MixerPin(pMixer, 0);
    // References on the pin travel through the filter to the outer object, so the inner count
    // stays untouched and the last release can still reach 0.
    pPin->AddRef();
    EXPECT_EQ(1, outer.RefCount());
    pPin->Release();
    // An answer of 0 shows that nothing but the test's own reference held the filter, and it
    // destroys the filter while the outer object still exists.
    EXPECT_EQ(0, pInner->NonDelegatingRelease());
}

TEST(MixerFilterCallback, RegistrationTakesNoReferenceAndDestructionCallsNothing) {
    // Both callbacks live outside the inner block, so they outlast the filter. The filter holds no
    // reference, which leaves it to the application to keep a registered callback alive.
    CRecordingCallback a;
    CRecordingCallback b;
    {
        CKorvoAudioMixerFilter* pMixer = NULL;
        ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
        ASSERT_TRUE(filter);
        ComPtr<IKorvoAudioMixerCallback> itf;
        ASSERT_EQ(S_OK, filter.As(IID_IKorvoAudioMixerCallback, &itf));
        // Goes through clearing with nothing registered, a first registration, a replacement and
        // the same callback set again. Each must succeed and none may touch a reference count.
        EXPECT_EQ(S_OK, itf->SetMixCallback(NULL));
        EXPECT_EQ(S_OK, itf->SetMixCallback(&a));
        EXPECT_EQ(S_OK, itf->SetMixCallback(&b));
        EXPECT_EQ(S_OK, itf->SetMixCallback(&b));
        EnumeratePinNames(filter.Get());
    }
    // The filter is gone with b still registered.
    for (CRecordingCallback* p : {&a, &b}) {
        // The replaced callback and the one still registered are held to the same rule: no
        // reference, no query, and no call during destruction.
        EXPECT_EQ(0, p->AddRefCalls());
        EXPECT_EQ(0, p->ReleaseCalls());
        EXPECT_EQ(0, p->QueryInterfaceCalls());
        EXPECT_EQ(0u, p->CallCount());
    }
}

// An allocator that only logs its last Release, so that the order in which
// the pins holding it are destroyed shows.
class CLoggingAllocator : public TCountingUnknown<IMemAllocator> {
public:
    // The log is only pointed to and must outlive the allocator. Its owner is the test, so
    // reaching a count of zero writes an entry and nothing more.
    CLoggingAllocator(std::wstring name, std::vector<std::wstring>* pLog)
        : TCountingUnknown<IMemAllocator>(IID_IMemAllocator),
          m_name(std::move(name)),
          m_pLog(pLog) {}
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG c = TCountingUnknown<IMemAllocator>::Release();
        // The only reference counted in the test is the pin's, so zero means that the pin has let
        // go of the allocator.
        if (c == 0) {
            m_pLog->push_back(m_name);
        }
        return c;
    }
    // The test only needs the pins to hold this object. No samples flow, so everything that deals
    // with buffers may refuse.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

private:
    std::wstring m_name;
    std::vector<std::wstring>* m_pLog;
};

TEST(MixerFilterLifetime, DestroysMixingInputsLastToFirstThenTheMainInput) {
    // Log and allocators are declared outside the block, because the pins release the allocators
    // while the filter is being destroyed at its end.
    std::vector<std::wstring> log;
    std::vector<std::unique_ptr<CLoggingAllocator>> allocators;
    {
        CKorvoAudioMixerFilter* pMixer = NULL;
        ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
        ASSERT_TRUE(filter);
        EnumeratePinNames(filter.Get());
        // Each input pin keeps the allocator it was notified of until it dies.
        for (int n = 0; n < 11; ++n) {
            if (n == 1) {
                continue;  // the output has no IMemInputPin
            }
            IPin* pPin = MixerPin(pMixer, n);
            allocators.push_back(std::make_unique<CLoggingAllocator>(PinName(pPin), &log));
            ComPtr<IMemInputPin> memInput;
            ASSERT_EQ(S_OK, pPin->QueryInterface(
                                IID_IMemInputPin,
                                reinterpret_cast<void**>(memInput.ReleaseAndGetAddressOf())));
            // The pin takes a reference here and gives it back when it dies, which turns the order
            // of destruction into an order of log entries.
            ASSERT_EQ(S_OK, memInput->NotifyAllocator(allocators.back().get(), FALSE));
        }
        // An entry at this point would mean that a pin had dropped its allocator early, and the
        // order below would prove nothing.
        EXPECT_TRUE(log.empty());
    }
    std::vector<std::wstring> expected;
    // From "Mixing In 08" down to "Mixing In 00", with the main input last.
    for (int k = 8; k >= 0; --k) {
        expected.push_back(MixName(k));
    }
    expected.push_back(L"XForm In");
    EXPECT_EQ(expected, log);
}

TEST(MixerFilterState, StopAnswersOkFromEveryStateAndEndsStopped) {
    const FILTER_STATE starts[] = {State_Stopped, State_Paused, State_Running};
    for (FILTER_STATE start : starts) {
        SCOPED_TRACE(::testing::Message() << "from state " << start);
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 1, 400)));
        // Running is reached by way of paused, so that start state passes through both steps.
        if (start != State_Stopped) {
            ASSERT_EQ(S_OK, g.MixerFilter()->Pause());
        }
        if (start == State_Running) {
            ASSERT_EQ(S_OK, g.MixerFilter()->Run(0));
        }
        EXPECT_EQ(S_OK, g.MixerFilter()->Stop());
        FILTER_STATE state = State_Running;
        EXPECT_EQ(S_OK, g.MixerFilter()->GetState(0, &state));
        EXPECT_EQ(State_Stopped, state);
        // The signal stays up after the stop is complete. It is not taken back when Stop returns.
        EXPECT_TRUE(g.Mixer()->IsStoppedOrStopping());
        // The next pause lowers the stop signal again.
        ASSERT_EQ(S_OK, g.MixerFilter()->Pause());
        EXPECT_FALSE(g.Mixer()->IsStoppedOrStopping());
        EXPECT_EQ(S_OK, g.MixerFilter()->Stop());
    }
}

// A mixer whose stop fails in the transform base.
class CFailingStopMixer : public CKorvoAudioMixerFilter {
public:
    // No outer object and no place for a result: the test creates this mixer directly and not
    // through CreateInstance.
    CFailingStopMixer() : CKorvoAudioMixerFilter(NULL, NULL) {}
    // The transform base calls this from Stop and gives up the change of state when it fails, so
    // the filter remains paused.
    HRESULT StopStreaming() override { return bFail ? E_FAIL : S_OK; }
    // On from the start, and cleared by the test so that the filter can still be stopped properly
    // at the end.
    bool bFail = true;
};

TEST(MixerFilterState, FailedStopLowersTheStopSignal) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    // The raw pointer is kept for bFail and the pin access, while the ComPtr holds the reference.
    // The graph's own mixer stays unconnected; only its graph and its sink are used.
    CFailingStopMixer* pMixer = new CFailingStopMixer();
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(pMixer));
    ASSERT_EQ(S_OK, g.Graph()->AddFilter(filter.Get(), L"failing mixer"));
    ComPtr<CTestSourceFilter> source = CTestSourceFilter::Create(MakePcmType());
    ASSERT_TRUE(source);
    ASSERT_EQ(S_OK, g.Graph()->AddFilter(source.Get(), L"source"));
    ASSERT_EQ(S_OK, g.Graph()->ConnectDirect(source->OutputPin(), MixerPin(pMixer, 0), NULL));
    ASSERT_EQ(S_OK, g.Graph()->ConnectDirect(MixerPin(pMixer, 1), g.Sink()->InputPin(), NULL));
    ASSERT_EQ(S_OK, filter->Pause());
    EXPECT_EQ(E_FAIL, filter->Stop());
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(S_OK, filter->GetState(0, &state));
    // The filter is still paused, so a stop signal left up would contradict its state. That is why
    // the failed stop has to take it back.
    EXPECT_EQ(State_Paused, state);
    EXPECT_FALSE(pMixer->IsStoppedOrStopping());
    pMixer->bFail = false;
    EXPECT_EQ(S_OK, filter->Stop());
    // With the failure cleared the same filter stops normally, and this time the signal stays up.
    EXPECT_TRUE(pMixer->IsStoppedOrStopping());
}

#if !defined(_WIN32)
// timeBeginPeriod(1) and timeEndPeriod(1) since base, as the platform counts
// them.
std::pair<LONG, LONG> TimerPeriodCallsSince(const KorvoTimerPeriodCalls& base) {
    // The platform's totals keep counting for the whole process, so tests work with differences
    // from a base taken at their start.
    const KorvoTimerPeriodCalls now = KorvoTestTimerPeriodCalls(1);
    return {now.cBegins - base.cBegins, now.cEnds - base.cEnds};
}

TEST(MixerFilterState, HoldsTheOneMillisecondTimerExactlyWhileNotStopped) {
    // Taken before the graph exists, so that a timer call made during creation or connection would
    // be counted as well.
    const KorvoTimerPeriodCalls base = KorvoTestTimerPeriodCalls(1);
    {
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, 400), 400));
        ComPtr<CTestAllocator> pAllocator = g.Sink()->UseOwnAllocator();
        ASSERT_EQ(S_OK, g.ConnectOutput());
        IBaseFilter* const pFilter = g.MixerFilter();
        // The steps run in this order and each starts from the state the last one left. The
        // expected numbers are totals since base: pausing a running filter keeps 1 and 0, and the
        // stop after it brings 1 and 1, because the period is held once however often the state
        // changes in between.
        const struct {
            const char* name;
            std::function<HRESULT()> step;
            HRESULT hr;
            LONG cBegins;
            LONG cEnds;
        } steps[] = {
            {"pause", [&] { return pFilter->Pause(); }, S_OK, 1, 0},
            {"run", [&] { return pFilter->Run(0); }, S_OK, 1, 0},
            {"pause while running", [&] { return pFilter->Pause(); }, S_OK, 1, 0},
            {"stop", [&] { return pFilter->Stop(); }, S_OK, 1, 1},
            {"stop while stopped", [&] { return pFilter->Stop(); }, S_OK, 1, 1},
            {"run from stopped", [&] { return pFilter->Run(0); }, S_OK, 2, 1},
            {"stop while running", [&] { return pFilter->Stop(); }, S_OK, 2, 2},
            {"pause refused",
             [&] {
                 // The output cannot hold the new main input's buffers.
                 g.Graph()->Disconnect(MixerPin(g.Mixer(), 0));
                 // The graph's Disconnect separates only the pin it is given, so both ends are
                 // disconnected before the source is connected anew.
                 g.Graph()->Disconnect(g.MainSource()->OutputPin());
                 g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, 900), 900);
                 // The limit of 600 lies below the 900 of the new connection, so the pause is
                 // refused. The totals must stay at 2 and 2: a refused pause holds no timer
                 // period, and the stop that follows has none to give back.
                 pAllocator->LimitBufferSize(600);
                 return pFilter->Pause();
             },
             VFW_E_BUFFER_OVERFLOW, 2, 2},
            {"stop after the refusal", [&] { return pFilter->Stop(); }, S_OK, 2, 2},
            {"paused when destroyed",
             [&] {
                 // Lifts the limit, so that this pause succeeds. The filter is then left paused on
                 // purpose, for the end of the block to deal with.
                 pAllocator->LimitBufferSize(-1);
                 return pFilter->Pause();
             },
             S_OK, 3, 2},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_EQ(step.hr, step.step());
            // Checked after every step and not just at the end, where a missing call and a surplus
            // one could cancel each other out.
            EXPECT_EQ(std::make_pair(step.cBegins, step.cEnds), TimerPeriodCallsSince(base));
        }
    }
    // The graph stopped the filter on its way out.
    EXPECT_EQ(std::make_pair(3, 3), TimerPeriodCallsSince(base));

    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    // Run from the stopped state takes the period too, with no connection and no separate pause
    // before it.
    ASSERT_EQ(S_OK, filter->Run(0));  // without connections
    EXPECT_EQ(std::make_pair(4, 3), TimerPeriodCallsSince(base));
    // Drops the only reference without a stop. The destructor has to give the period back, or the
    // begins would stay one ahead of the ends.
    filter = nullptr;
    EXPECT_EQ(std::make_pair(4, 4), TimerPeriodCallsSince(base)) << "destroyed while running";
}
#endif

}  // namespace
