#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "DsbaseFakes.h"
#include "dsbase/MediaType.h"

namespace dsbase_test {
namespace {

TEST(MediaType, DefaultIsTheEmptyType) {
    const CMediaType mt;
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL));
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_FALSE(mt.IsValid());
}

TEST(MediaType, EqualityComparesIdsAndFormatBytesOnly) {
    CFakeGraph unk;  // any IUnknown will do as pUnk
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> change;
        bool bEqual;
    };
    const Case cases[] = {
        {"unchanged", [](CMediaType&) {}, true},
        {"sample size", [](CMediaType& mt) { mt.lSampleSize = 4096; }, true},
        {"fixed size flag", [](CMediaType& mt) { mt.bFixedSizeSamples = FALSE; }, true},
        {"temporal compression", [](CMediaType& mt) { mt.bTemporalCompression = TRUE; }, true},
        {"pUnk",
         [&](CMediaType& mt) {
             mt.pUnk = static_cast<IFilterGraph*>(&unk);
             unk.AddRef();
         },
         true},
        {"major type", [](CMediaType& mt) { mt.SetType(&kMajorB); }, false},
        {"subtype", [](CMediaType& mt) { mt.SetSubtype(&kMajorB); }, false},
        {"format type", [](CMediaType& mt) { mt.SetFormatType(&kMajorB); }, false},
        {"one format byte", [](CMediaType& mt) { mt.pbFormat[3] ^= 0xff; }, false},
        {"format length",
         [](CMediaType& mt) {
             const BYTE longer[5] = {0x11, 2, 3, 4, 5};
             mt.SetFormat(longer, sizeof(longer));
         },
         false},
    };
    const CMediaType reference = MakeType(kMajorA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType other = MakeType(kMajorA);
        c.change(other);
        EXPECT_EQ(reference == other, c.bEqual);
        EXPECT_EQ(other == reference, c.bEqual);
        EXPECT_EQ(reference != other, !c.bEqual);
    }
    EXPECT_EQ(unk.RefCount(), 0);

    // Without format blocks only the ids and the (zero) lengths count.
    CMediaType bare1(&kMajorA);
    CMediaType bare2(&kMajorA);
    bare2.lSampleSize = 7;
    EXPECT_TRUE(bare1 == bare2);
    // A length without a block never equals a real block.
    CMediaType broken = MakeType(kMajorA);
    CoTaskMemFree(broken.pbFormat);
    broken.pbFormat = nullptr;
    EXPECT_FALSE(broken == reference);
    broken.cbFormat = 0;
}

TEST(MediaType, CopiesOwnTheirFormatAndReferenceTheirUnknown) {
    CFakeGraph unk;
    {
        CMediaType original = MakeType(kMajorA);
        original.pUnk = static_cast<IFilterGraph*>(&unk);
        unk.AddRef();

        CMediaType copy(original);
        EXPECT_TRUE(copy == original);
        EXPECT_NE(copy.pbFormat, original.pbFormat);
        EXPECT_EQ(copy.pUnk, original.pUnk);
        EXPECT_EQ(unk.RefCount(), 2);

        copy.pbFormat[0] = 0x99;
        EXPECT_EQ(original.pbFormat[0], 0x11);

        CMediaType assigned;
        EXPECT_EQ(assigned.Set(original), S_OK);
        EXPECT_EQ(unk.RefCount(), 3);
        assigned = copy;  // replaces: the old copy's reference is given back first
        EXPECT_EQ(unk.RefCount(), 3);
        EXPECT_EQ(assigned.pbFormat[0], 0x99);
        assigned = assigned;
        EXPECT_EQ(assigned.pbFormat[0], 0x99);
        EXPECT_EQ(unk.RefCount(), 3);

        AM_MEDIA_TYPE* const pCreated = CreateMediaType(&original);
        ASSERT_NE(pCreated, nullptr);
        EXPECT_NE(pCreated->pbFormat, original.pbFormat);
        EXPECT_EQ(std::memcmp(pCreated->pbFormat, original.pbFormat, original.cbFormat), 0);
        EXPECT_EQ(unk.RefCount(), 4);
        DeleteMediaType(pCreated);
        EXPECT_EQ(unk.RefCount(), 3);

        AM_MEDIA_TYPE target;
        ASSERT_EQ(CopyMediaType(&target, &original), S_OK);
        EXPECT_EQ(unk.RefCount(), 4);
        FreeMediaType(target);
        EXPECT_EQ(target.pbFormat, nullptr);
        EXPECT_EQ(target.cbFormat, 0u);
        EXPECT_EQ(target.pUnk, nullptr);
        EXPECT_EQ(unk.RefCount(), 3);

        original.InitMediaType();
        EXPECT_EQ(unk.RefCount(), 2);
        EXPECT_FALSE(original.IsValid());
        EXPECT_EQ(original.pbFormat, nullptr);
    }
    EXPECT_EQ(unk.RefCount(), 0);
}

TEST(MediaType, FreeFunctionsRefuseOrIgnoreNull) {
    DeleteMediaType(nullptr);
    CMediaType mt = MakeType(kMajorA);
    EXPECT_EQ(CopyMediaType(nullptr, &mt), E_POINTER);
    EXPECT_EQ(CopyMediaType(&mt, nullptr), E_POINTER);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
}

TEST(MediaType, PartialTypesMatchOnWhatTheySpecify) {
    const CMediaType full = MakeType(kMajorA);
    EXPECT_FALSE(full.IsPartiallySpecified());

    CMediaType anyAudio(&kMajorA);
    EXPECT_TRUE(anyAudio.IsPartiallySpecified());
    EXPECT_TRUE(full.MatchesPartial(&anyAudio));
    EXPECT_TRUE(full.MatchesPartial(nullptr));

    CMediaType otherMajor(&kMajorB);
    EXPECT_FALSE(full.MatchesPartial(&otherMajor));

    CMediaType withFormat = MakeType(kMajorA);
    withFormat.SetType(&GUID_NULL);
    EXPECT_TRUE(full.MatchesPartial(&withFormat));
    withFormat.pbFormat[1] = 0x77;
    EXPECT_FALSE(full.MatchesPartial(&withFormat));
}

}  // namespace
}  // namespace dsbase_test
