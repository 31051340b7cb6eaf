// CMediaSample: times, media times, lengths, flags, media type and the
// IMediaSample2 property block, on samples taken from a CMemAllocator.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "dsbase/Allocator.h"
#include "dsbase/ComPtr.h"
#include "dsbase/MediaType.h"
#include "platform/platform.h"
#include "testkit/CountingUnknown.h"

namespace {

// The size of the single buffer, and so the upper limit for a sample's actual length.
constexpr LONG kSize = 64;

// Starts each test with the only sample of a committed allocator already held in m_sample. Tests
// change that sample directly, or release it and call Take to see it come round again.
class MediaSample : public ::testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        m_alloc = ComPtr<CMemAllocator>(new CMemAllocator(L"sample tests", NULL, &hr));
        // One buffer of kSize bytes, alignment 1 and no prefix, so the size is not rounded and
        // GetSize answers exactly 64.
        ALLOCATOR_PROPERTIES request = {1, kSize, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, m_alloc->SetProperties(&request, &actual));
        ASSERT_EQ(S_OK, m_alloc->Commit());
        m_sample = Take();
        // A fatal failure here skips the test body, so the tests use m_sample without checking it.
        ASSERT_TRUE(m_sample);
    }

    // The allocator has one buffer: after the held sample is released, the
    // next Take hands the same object out again.
    ComPtr<IMediaSample2> Take() {
        ComPtr<IMediaSample> sample;
        // If the sample is still held, this fails with a timeout instead of blocking the test for
        // good.
        EXPECT_EQ(S_OK,
                  m_alloc->GetBuffer(sample.ReleaseAndGetAddressOf(), NULL, NULL, AM_GBF_NOWAIT));
        ComPtr<IMediaSample2> sample2;
        if (sample) {
            EXPECT_EQ(S_OK, sample.As(IID_IMediaSample2, &sample2));
        }
        // The first interface pointer gives up its reference on return, so the caller's is the
        // only one left and resetting it really returns the sample.
        return sample2;
    }

    AM_SAMPLE2_PROPERTIES Properties() {
        AM_SAMPLE2_PROPERTIES props = {};
        // The block's pointers to the media type and the buffer are borrowed from the sample. They
        // must not be freed, and the type pointer is good only until the sample's type changes or
        // the sample goes back.
        EXPECT_EQ(S_OK, m_sample->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
        return props;
    }

    CCountingUnknown m_unk;  // first: outlives the sample whose type may hold it
    ComPtr<CMemAllocator> m_alloc;
    ComPtr<IMediaSample2> m_sample;
};

// A PCM-like type with a format block and a watched pUnk.
CMediaType TypeWithFormat(IUnknown* pUnk, BYTE fill) {
    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.formattype = FORMAT_WaveFormatEx;
    // The fill byte makes types from different tests differ in their format block alone.
    const BYTE format[6] = {1, 0, fill, fill, fill, fill};
    EXPECT_TRUE(mt.SetFormat(format, sizeof(format)));
    // Assigned by hand, so the reference is taken by hand too; the type releases it when it is
    // reset or destroyed.
    mt.pUnk = pUnk;
    if (pUnk) {
        pUnk->AddRef();
    }
    return mt;
}

TEST_F(MediaSample, ReportsTimesAsTheyWereSet) {
    REFERENCE_TIME start = 1000, stop = 2000;
    struct Case {
        const char* what;
        REFERENCE_TIME* pStart;
        REFERENCE_TIME* pStop;
        HRESULT expected;
        REFERENCE_TIME expectedStop;
    };
    // A start without a stop is reported as lasting one unit, 1000 to 1001, with a success code
    // that says so. A null start clears both times, whatever stop is passed with it.
    const Case cases[] = {
        {"both", &start, &stop, S_OK, 2000},
        {"start only", &start, NULL, VFW_S_NO_STOP_TIME, 1001},
        {"cleared", NULL, NULL, VFW_E_SAMPLE_TIME_NOT_SET, 0},
        {"cleared, stop ignored", NULL, &stop, VFW_E_SAMPLE_TIME_NOT_SET, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        REFERENCE_TIME other = 7;
        // Sets a valid time of 7 first, so a case that failed to replace or clear it would be
        // seen.
        ASSERT_EQ(S_OK, m_sample->SetTime(&other, &other));  // overwritten below
        ASSERT_EQ(S_OK, m_sample->SetTime(c.pStart, c.pStop));
        REFERENCE_TIME gotStart = -1, gotStop = -1;
        EXPECT_EQ(c.expected, m_sample->GetTime(&gotStart, &gotStop));
        // VFW_S_NO_STOP_TIME is a success code, so the start-only case has its values checked here
        // too; the cleared cases are judged by their code alone.
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(1000, gotStart);
            EXPECT_EQ(c.expectedStop, gotStop);
        }
    }
    REFERENCE_TIME t = 0;
    EXPECT_EQ(E_POINTER, m_sample->GetTime(NULL, &t));
    EXPECT_EQ(E_POINTER, m_sample->GetTime(&t, NULL));
}

TEST_F(MediaSample, ReportsMediaTimesAsTheyWereSet) {
    LONGLONG gotStart = -1, gotStop = -1;
    // Asked before anything is set: a fresh sample has no media times.
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_sample->GetMediaTime(&gotStart, &gotStop));

    LONGLONG start = 44100, stop = 48510;
    ASSERT_EQ(S_OK, m_sample->SetMediaTime(&start, &stop));
    EXPECT_EQ(S_OK, m_sample->GetMediaTime(&gotStart, &gotStop));
    EXPECT_EQ(44100, gotStart);
    EXPECT_EQ(48510, gotStop);

    LONGLONG other = 1;
    // Unlike SetTime, a start without a stop is refused here, and the times set before must
    // survive the refusal.
    EXPECT_EQ(E_POINTER, m_sample->SetMediaTime(&other, NULL));
    EXPECT_EQ(S_OK, m_sample->GetMediaTime(&gotStart, &gotStop));
    EXPECT_EQ(44100, gotStart) << "a refused SetMediaTime changed the media times";

    ASSERT_EQ(S_OK, m_sample->SetMediaTime(NULL, NULL));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_sample->GetMediaTime(&gotStart, &gotStop));
    REFERENCE_TIME t = 0;
    // No sample time was ever set in this test, so this shows that setting media times did not
    // mark one as valid.
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, m_sample->GetTime(&t, &t))
        << "media times are apart from the sample times";
}

TEST_F(MediaSample, AcceptsActualLengthsWithinTheBuffer) {
    struct Case {
        LONG length;
        HRESULT expected;
    };
    // Both ends of the range are valid: 0 is an empty sample and 64 a full one. One past the end
    // and the largest LONG overflow, while a negative length is an invalid argument.
    const Case cases[] = {{0, S_OK},
                          {1, S_OK},
                          {kSize - 1, S_OK},
                          {kSize, S_OK},
                          {kSize + 1, VFW_E_BUFFER_OVERFLOW},
                          {-1, E_INVALIDARG},
                          {0x7FFFFFFF, VFW_E_BUFFER_OVERFLOW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.length);
        // A valid length that none of the cases uses, so a refused call shows by leaving 17 in
        // place.
        ASSERT_EQ(S_OK, m_sample->SetActualDataLength(17));
        EXPECT_EQ(c.expected, m_sample->SetActualDataLength(c.length));
        EXPECT_EQ(c.expected == S_OK ? c.length : 17, m_sample->GetActualDataLength());
        EXPECT_EQ(kSize, m_sample->GetSize());
    }
    EXPECT_EQ(E_POINTER, m_sample->GetPointer(NULL));
}

TEST_F(MediaSample, KeepsEachFlagApart) {
    // Pairs a setter and a getter, as pointers to interface methods, with the flag's bit in the
    // property block, so that one loop can check them all.
    struct Flag {
        const char* name;
        HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
        HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
        DWORD bit;
    };
    const Flag flags[] = {
        {"sync point", &IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint,
         AM_SAMPLE_SPLICEPOINT},
        {"preroll", &IMediaSample::SetPreroll, &IMediaSample::IsPreroll, AM_SAMPLE_PREROLL},
        {"discontinuity", &IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity,
         AM_SAMPLE_DATADISCONTINUITY},
    };
    IMediaSample* pSample = m_sample.Get();
    for (const Flag& flag : flags) {
        SCOPED_TRACE(flag.name);
        ASSERT_EQ(S_OK, (pSample->*flag.set)(TRUE));
        EXPECT_EQ(S_OK, (pSample->*flag.is)());
        // The same state must show in the property block, which reports the flag as a bit.
        EXPECT_EQ(flag.bit, Properties().dwSampleFlags & flag.bit);
        for (const Flag& other : flags) {
            // Entries are told apart by address, which works because both loops run over the same
            // array by reference.
            if (&other != &flag) {
                EXPECT_EQ(S_FALSE, (pSample->*other.is)()) << other.name << " set as well";
            }
        }
        // Besides testing the clearing, this leaves no flag set for the next round, whose check of
        // the other flags relies on it.
        ASSERT_EQ(S_OK, (pSample->*flag.set)(FALSE));
        EXPECT_EQ(S_FALSE, (pSample->*flag.is)());
    }
}

TEST_F(MediaSample, StoresACopyOfTheMediaType) {
    CCountingUnknown& unk = m_unk;
    // Not null to begin with, to show that GetMediaType writes NULL when the sample has no type.
    AM_MEDIA_TYPE* pGot = reinterpret_cast<AM_MEDIA_TYPE*>(&unk);
    EXPECT_EQ(S_FALSE, m_sample->GetMediaType(&pGot));
    EXPECT_EQ(nullptr, pGot);
    {
        // The scope ends the local type's hold on unk, so the reference counted after it can only
        // be the sample's.
        CMediaType mt = TypeWithFormat(&unk, 0x11);
        ASSERT_EQ(S_OK, m_sample->SetMediaType(&mt));
        // Changes the caller's format block after the call; a sample that had kept the pointer
        // instead of copying the block would now hold 0x99.
        mt.pbFormat[2] = 0x99;  // the sample's copy must not see this
    }
    EXPECT_EQ(1, unk.RefCount()) << "the sample's copy holds one reference";
    EXPECT_NE(0u, Properties().dwSampleFlags & AM_SAMPLE_TYPECHANGED);

    ASSERT_EQ(S_OK, m_sample->GetMediaType(&pGot));
    ASSERT_NE(nullptr, pGot);
    // Compared with a freshly built type, whose bytes are all 0x11. That one has no pUnk, so the
    // comparison is about the type and its format, not about the object attached.
    EXPECT_TRUE(CMediaType(*pGot) == TypeWithFormat(nullptr, 0x11));
    EXPECT_NE(Properties().pMediaType, pGot) << "GetMediaType hands out a copy";
    // The caller owns what GetMediaType returned. Deleting it frees the format block and drops the
    // copy's reference, which brings the count back to the sample's one.
    DeleteMediaType(pGot);
    EXPECT_EQ(1, unk.RefCount());

    // NULL takes the type away: the sample lets go of unk at once, and the changed-type flag goes
    // with it.
    ASSERT_EQ(S_OK, m_sample->SetMediaType(NULL));
    EXPECT_EQ(0, unk.RefCount());
    EXPECT_EQ(S_FALSE, m_sample->GetMediaType(&pGot));
    EXPECT_EQ(0u, Properties().dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    EXPECT_EQ(E_POINTER, m_sample->GetMediaType(NULL));
}

TEST_F(MediaSample, ComesBackCleanFromItsAllocator) {
    CCountingUnknown& unk = m_unk;
    IMediaSample2* const pFirst = m_sample.Get();
    REFERENCE_TIME t1 = 5, t2 = 10;
    LONGLONG m1 = 1, m2 = 2;
    CMediaType mt = TypeWithFormat(&unk, 0x22);
    // Every value set from here on differs from a fresh sample's, so whatever survives the way
    // through the allocator shows up below.
    m_sample->SetTime(&t1, &t2);
    m_sample->SetMediaTime(&m1, &m2);
    m_sample->SetMediaType(&mt);
    m_sample->SetSyncPoint(TRUE);
    m_sample->SetPreroll(TRUE);
    m_sample->SetDiscontinuity(TRUE);
    m_sample->SetActualDataLength(3);
    AM_SAMPLE2_PROPERTIES props = Properties();
    // The stream id and the type-specific flags have no setters of their own on IMediaSample, so
    // they go in through the property block.
    props.dwStreamId = AM_STREAM_CONTROL;
    props.dwTypeSpecificFlags = 0x55;
    ASSERT_EQ(S_OK, m_sample->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    // Drops the local type's reference, leaving the sample's copy as the only holder of unk.
    mt.InitMediaType();

    // The sample goes back to the pool but is not destroyed, so it must give up its media type on
    // return. Otherwise the attached object would live on for as long as the pool does.
    m_sample = nullptr;
    EXPECT_EQ(0, unk.RefCount()) << "the returned sample still holds its media type";
    m_sample = Take();
    // Without the same object in hand, the checks below would say nothing about what the reset
    // does.
    ASSERT_EQ(pFirst, m_sample.Get());

    REFERENCE_TIME t = 0;
    LONGLONG m = 0;
    AM_MEDIA_TYPE* pmt = NULL;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, m_sample->GetTime(&t, &t));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_sample->GetMediaTime(&m, &m));
    EXPECT_EQ(S_FALSE, m_sample->GetMediaType(&pmt));
    EXPECT_EQ(S_FALSE, m_sample->IsSyncPoint());
    EXPECT_EQ(S_FALSE, m_sample->IsPreroll());
    EXPECT_EQ(S_FALSE, m_sample->IsDiscontinuity());
    // The length goes back to the whole buffer, neither to the 3 set above nor to 0.
    EXPECT_EQ(kSize, m_sample->GetActualDataLength());
    props = Properties();
    EXPECT_EQ(0u, props.dwSampleFlags);
    EXPECT_EQ(0u, props.dwTypeSpecificFlags);
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), props.dwStreamId);
}

TEST_F(MediaSample, GetPropertiesDescribesTheSample) {
    CCountingUnknown& unk = m_unk;
    CMediaType mt = TypeWithFormat(&unk, 0x33);
    REFERENCE_TIME start = 100, stop = 200;
    m_sample->SetTime(&start, &stop);
    m_sample->SetDiscontinuity(TRUE);
    m_sample->SetMediaType(&mt);
    m_sample->SetActualDataLength(40);
    BYTE* pBuffer = NULL;
    m_sample->GetPointer(&pBuffer);

    const AM_SAMPLE2_PROPERTIES props = Properties();
    EXPECT_EQ(sizeof(props), props.cbData);
    // Compared as a whole, so a stray flag fails too. Both time bits are set because SetTime was
    // given a start and a stop.
    EXPECT_EQ(static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID |
                                 AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED),
              props.dwSampleFlags);
    EXPECT_EQ(40, props.lActual);
    EXPECT_EQ(100, props.tStart);
    EXPECT_EQ(200, props.tStop);
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), props.dwStreamId);
    ASSERT_NE(nullptr, props.pMediaType);
    EXPECT_TRUE(CMediaType(*props.pMediaType) == mt);
    EXPECT_EQ(pBuffer, props.pbBuffer);
    EXPECT_EQ(kSize, props.cbBuffer);
    // One reference is the local type's and one the sample's copy; a third would mean that the
    // block carried a copy which nobody frees.
    EXPECT_EQ(2, unk.RefCount()) << "GetProperties lends the sample's type, it takes no copy";
}

TEST_F(MediaSample, GetPropertiesFillsOnlyTheSizeAskedFor) {
    REFERENCE_TIME start = 100, stop = 200;
    m_sample->SetTime(&start, &stop);
    // Sizes on and between field borders: nothing, cbData alone, 12 bytes up to lActual, 19 bytes
    // that cut tStart after its third byte, everything before the type pointer, and the whole
    // block.
    const DWORD sizes[] = {0,
                           sizeof(DWORD),
                           offsetof(AM_SAMPLE2_PROPERTIES, lActual),
                           offsetof(AM_SAMPLE2_PROPERTIES, tStart) + 3,
                           offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
                           sizeof(AM_SAMPLE2_PROPERTIES)};
    // The full block serves as the reference that each shorter answer is compared with.
    std::vector<BYTE> whole(sizeof(AM_SAMPLE2_PROPERTIES));
    ASSERT_EQ(S_OK, m_sample->GetProperties(static_cast<DWORD>(whole.size()), whole.data()));
    for (DWORD cb : sizes) {
        SCOPED_TRACE(::testing::Message() << "cb " << cb);
        // Eight spare bytes behind the structure, filled with a marker, catch an overrun even when
        // the full size is asked for.
        std::vector<BYTE> buffer(sizeof(AM_SAMPLE2_PROPERTIES) + 8, 0xEE);
        ASSERT_EQ(S_OK, m_sample->GetProperties(cb, buffer.data()));
        for (size_t i = cb; i < buffer.size(); ++i) {
            ASSERT_EQ(0xEE, buffer[i]) << "byte " << i << " past the asked size was written";
        }
        // A shorter block is the whole one cut off, a field cut in two
        // included; only cbData tells the sizes apart.
        for (size_t i = sizeof(DWORD); i < cb; ++i) {
            ASSERT_EQ(whole[i], buffer[i]) << "byte " << i;
        }
        // With size 0 not even cbData is written, so there is nothing to read.
        if (cb >= sizeof(DWORD)) {
            DWORD cbData = 0;
            std::memcpy(&cbData, buffer.data(), sizeof(cbData));
            // cbData reports how much was filled, which is the size asked for and not that of the
            // full structure.
            EXPECT_EQ(cb, cbData);
        }
    }
    EXPECT_EQ(E_POINTER, m_sample->GetProperties(sizeof(AM_SAMPLE2_PROPERTIES), NULL));
}

TEST_F(MediaSample, SetPropertiesAppliesTheFieldsGiven) {
    AM_SAMPLE2_PROPERTIES props = Properties();
    props.dwTypeSpecificFlags = 0x1234;
    // The time bits decide which times count: without AM_SAMPLE_STOPVALID the tStop of 88 is
    // ignored, and GetTime answers VFW_S_NO_STOP_TIME.
    props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID;
    props.lActual = 9;
    props.tStart = 77;
    props.tStop = 88;
    props.dwStreamId = AM_STREAM_CONTROL;
    ASSERT_EQ(S_OK, m_sample->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    EXPECT_EQ(S_OK, m_sample->IsSyncPoint());
    EXPECT_EQ(9, m_sample->GetActualDataLength());
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(VFW_S_NO_STOP_TIME, m_sample->GetTime(&start, &stop));
    EXPECT_EQ(77, start);
    AM_SAMPLE2_PROPERTIES got = Properties();
    EXPECT_EQ(0x1234u, got.dwTypeSpecificFlags);
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), got.dwStreamId);

    // A block that ends before lActual changes the flags and nothing behind.
    AM_SAMPLE2_PROPERTIES partial = got;
    // The flags lie inside the 12 bytes passed below; lActual and dwStreamId lie beyond them and
    // must be ignored. The copied cbData field still names the full size, so it is the size
    // argument that decides.
    partial.dwSampleFlags = AM_SAMPLE_PREROLL;
    partial.lActual = 1;
    partial.dwStreamId = AM_STREAM_MEDIA;
    ASSERT_EQ(S_OK, m_sample->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, lActual),
                                            reinterpret_cast<BYTE*>(&partial)));
    EXPECT_EQ(S_OK, m_sample->IsPreroll());
    // The flags are replaced as a whole, not merged: the sync point was not in the new set, so it
    // is gone.
    EXPECT_EQ(S_FALSE, m_sample->IsSyncPoint());
    EXPECT_EQ(9, m_sample->GetActualDataLength());
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), Properties().dwStreamId);
}

TEST_F(MediaSample, SetPropertiesSetsAndClearsTheMediaType) {
    CCountingUnknown& unk = m_unk;
    CMediaType mt = TypeWithFormat(&unk, 0x44);
    AM_SAMPLE2_PROPERTIES props = Properties();
    // This flag is what makes the sample look at pMediaType.
    props.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
    props.pMediaType = &mt;
    ASSERT_EQ(S_OK, m_sample->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    // One reference for the local type and one for the sample's copy.
    EXPECT_EQ(2, unk.RefCount());
    AM_SAMPLE2_PROPERTIES got = Properties();
    ASSERT_NE(nullptr, got.pMediaType);
    EXPECT_NE(static_cast<AM_MEDIA_TYPE*>(&mt), got.pMediaType) << "the sample keeps a copy";

    // Handing the sample's own properties back must keep the type intact.
    ASSERT_EQ(S_OK, m_sample->SetProperties(sizeof(got), reinterpret_cast<BYTE*>(&got)));
    // The block handed back points at the sample's own type, so the old type must not be freed
    // before the new copy is made; otherwise the copy would read freed memory.
    ASSERT_NE(nullptr, Properties().pMediaType);
    EXPECT_TRUE(CMediaType(*Properties().pMediaType) == mt);

    // props still points at mt, but with the flag clear the pointer is ignored and the sample
    // drops its type, which leaves only the local type's reference.
    props.dwSampleFlags = 0;
    ASSERT_EQ(S_OK, m_sample->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    EXPECT_EQ(nullptr, Properties().pMediaType);
    EXPECT_EQ(1, unk.RefCount());
}

TEST_F(MediaSample, SetPropertiesRefusesWithoutChangingAnything) {
    // Only its address is used, as a buffer that is not the sample's; its bytes are never read.
    BYTE other[4];
    struct Case {
        const char* what;
        // Spoils one field of an otherwise valid block. The lambdas capture nothing, so they
        // convert to plain function pointers.
        void (*change)(AM_SAMPLE2_PROPERTIES&, BYTE*);
        HRESULT expected;
    };
    const Case cases[] = {
        {"another buffer", [](AM_SAMPLE2_PROPERTIES& p, BYTE* o) { p.pbBuffer = o; }, E_INVALIDARG},
        {"another buffer size", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.cbBuffer = 4; },
         E_INVALIDARG},
        {"length past the buffer", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.lActual = kSize + 1; },
         VFW_E_BUFFER_OVERFLOW},
        {"negative length", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.lActual = -2; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one sample, since a refusal must leave it as it was for the next case.
        const AM_SAMPLE2_PROPERTIES before = Properties();
        AM_SAMPLE2_PROPERTIES props = before;
        // These three changes are valid by themselves and differ from the sample's state. A
        // SetProperties that applied fields as it went, instead of checking them all first, would
        // leave some of them behind.
        props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT;
        props.dwStreamId = AM_STREAM_CONTROL;
        props.lActual = 2;
        // Runs last, so the length cases overwrite the valid 2 set just above.
        c.change(props, other);
        EXPECT_EQ(c.expected,
                  m_sample->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
        const AM_SAMPLE2_PROPERTIES after = Properties();
        EXPECT_EQ(before.dwSampleFlags, after.dwSampleFlags);
        EXPECT_EQ(before.dwStreamId, after.dwStreamId);
        EXPECT_EQ(before.lActual, after.lActual);
    }
    EXPECT_EQ(E_POINTER, m_sample->SetProperties(sizeof(AM_SAMPLE2_PROPERTIES), NULL));
}

TEST_F(MediaSample, AnswersItsInterfacesWithOneIdentity) {
    ComPtr<IUnknown> unknown;
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(S_OK, m_sample.As(IID_IUnknown, &unknown));
    ASSERT_EQ(S_OK, m_sample.As(IID_IMediaSample, &sample));
    // Compared as void pointers, so it is the addresses themselves that must match: the three
    // interfaces derive from one another in a single line, and one pointer serves them all.
    EXPECT_EQ(static_cast<void*>(m_sample.Get()), static_cast<void*>(unknown.Get()));
    EXPECT_EQ(static_cast<void*>(m_sample.Get()), static_cast<void*>(sample.Get()));
    ComPtr<IMemAllocator> notAllocator;
    EXPECT_EQ(E_NOINTERFACE, m_sample.As(IID_IMemAllocator, &notAllocator));
}

TEST(MediaSampleWithoutAllocator, DeletesItselfOnTheLastRelease) {
    // Declared before the sample so that it outlives it. It is stack memory, so the sample must
    // not try to free the buffer it was given.
    BYTE buffer[16];
    HRESULT hr = S_OK;
    // With no allocator to go back to, the last Release has to delete the sample instead of
    // returning it to a pool.
    ComPtr<IMediaSample> sample(new CMediaSample(L"loose", NULL, &hr, buffer, sizeof(buffer)));
    EXPECT_EQ(16, sample->GetSize());
    sample = nullptr;  // ASan reports a leak or a double free here
}

}  // namespace
