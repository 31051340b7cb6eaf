/*
 * Checks CMediaType as a value that owns two resources, the format block at pbFormat and a
 * reference in pUnk. The tests change or copy what MakeType returns, then compare types, block
 * addresses and the reference count of a CCountingUnknown. The free functions that copy, create,
 * free and delete a plain AM_MEDIA_TYPE are held to the same ownership. Partial matching runs from
 * a table that says, for each variation, whether it counts as partial and whether the full type
 * matches it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "TestTypes.h"
#include "dsbase/MediaType.h"
#include "testkit/CountingUnknown.h"

namespace dsbase_test {
namespace {

TEST(MediaType, DefaultIsTheEmptyType) {
    const CMediaType mt;
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL));
    // The empty type is not all zeros: bFixedSizeSamples is set and lSampleSize is 1, so clearing
    // the memory alone would fail here.
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_FALSE(mt.IsValid());
}

TEST(MediaType, EqualityComparesIdsAndFormatBytesOnly) {
    CCountingUnknown unk;  // any IUnknown will do as pUnk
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
             // Storing into pUnk takes no reference by itself, so the case adds one by hand. The
             // destructor of other gives it back, which the zero count after the loop confirms.
             mt.pUnk = static_cast<IUnknown*>(&unk);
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
    // Frees the block but leaves cbFormat as it was, so the comparison has to notice the null
    // pointer instead of reading through it. The length is zeroed afterwards so that broken is
    // consistent again when it is destroyed.
    CoTaskMemFree(broken.pbFormat);
    broken.pbFormat = nullptr;
    EXPECT_FALSE(broken == reference);
    broken.cbFormat = 0;
}

TEST(MediaType, CopiesOwnTheirFormatAndReferenceTheirUnknown) {
    // Declared outside the block so that it outlives the types that refer to it. The count is 1
    // with original, 2 with copy, 3 with assigned, 4 while pCreated or target exists, and 0 again
    // once the block ends.
    CCountingUnknown unk;
    {
        CMediaType original = MakeType(kMajorA);
        original.pUnk = static_cast<IUnknown*>(&unk);
        unk.AddRef();

        CMediaType copy(original);
        EXPECT_TRUE(copy == original);
        EXPECT_NE(copy.pbFormat, original.pbFormat);
        EXPECT_EQ(copy.pUnk, original.pUnk);
        EXPECT_EQ(unk.RefCount(), 2);

        // Writing through one copy and reading the other shows that the bytes are separate, not
        // just the pointers.
        copy.pbFormat[0] = 0x99;
        EXPECT_EQ(original.pbFormat[0], 0x11);

        CMediaType assigned;
        EXPECT_EQ(assigned.Set(original), S_OK);
        EXPECT_EQ(unk.RefCount(), 3);
        assigned = copy;  // replaces: the old copy's reference is given back first
        EXPECT_EQ(unk.RefCount(), 3);
        EXPECT_EQ(assigned.pbFormat[0], 0x99);
        const CMediaType& self = assigned;  // a self-assignment the compiler does not flag
        // An assignment that freed the target's block before copying would lose the source too,
        // since both are the same object.
        assigned = self;
        EXPECT_EQ(assigned.pbFormat[0], 0x99);
        EXPECT_EQ(unk.RefCount(), 3);

        AM_MEDIA_TYPE* const pCreated = CreateMediaType(&original);
        ASSERT_NE(pCreated, nullptr);
        EXPECT_NE(pCreated->pbFormat, original.pbFormat);
        EXPECT_EQ(std::memcmp(pCreated->pbFormat, original.pbFormat, original.cbFormat), 0);
        EXPECT_EQ(unk.RefCount(), 4);
        DeleteMediaType(pCreated);
        EXPECT_EQ(unk.RefCount(), 3);

        // Left uninitialized: CopyMediaType has to treat it as raw memory and release nothing it
        // finds there. FreeMediaType then empties the members but leaves the structure, which
        // lives on the stack, while DeleteMediaType above also disposes of the structure that
        // CreateMediaType allocated.
        AM_MEDIA_TYPE target;
        ASSERT_EQ(CopyMediaType(&target, &original), S_OK);
        EXPECT_EQ(unk.RefCount(), 4);
        FreeMediaType(target);
        EXPECT_EQ(target.pbFormat, nullptr);
        EXPECT_EQ(target.cbFormat, 0u);
        EXPECT_EQ(target.pUnk, nullptr);
        EXPECT_EQ(unk.RefCount(), 3);

        // Re-initializing a type in use has to give up its reference, 3 to 2, as well as its
        // block.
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

// Every GUID_NULL identifier is a wildcard, also beside a format block, and
// a block counts only where its format type is named.
TEST(MediaType, PartialTypesMatchOnWhatTheySpecify) {
    const CMediaType full = MakeType(kMajorA);
    EXPECT_FALSE(full.IsPartiallySpecified());
    EXPECT_TRUE(full.MatchesPartial(nullptr));

    // Differs from the block of full in the first byte already, 0x77 against 0x11.
    const BYTE otherBlock[4] = {0x77, 0x77, 0x77, 0x77};
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> change;
        bool bPartial;
        bool bMatches;
    };
    const Case cases[] = {
        {"the full type itself", [](CMediaType&) {}, false, true},
        {"another major type", [](CMediaType& mt) { mt.SetType(&kMajorB); }, false, false},
        {"no major type", [](CMediaType& mt) { mt.SetType(&GUID_NULL); }, true, true},
        {"no subtype", [](CMediaType& mt) { mt.SetSubtype(&GUID_NULL); }, true, true},
        {"no format type, the block kept", [](CMediaType& mt) { mt.SetFormatType(&GUID_NULL); },
         true, true},
        {"no format type, another block",
         [&](CMediaType& mt) {
             mt.SetFormatType(&GUID_NULL);
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         true, true},
        {"no format type, a longer block",
         [&](CMediaType& mt) {
             mt.SetFormatType(&GUID_NULL);
             const BYTE longer[6] = {0x11, 2, 3, 4, 5, 6};
             mt.SetFormat(longer, sizeof(longer));
         },
         true, true},
        {"no format type and no block",
         [](CMediaType& mt) {
             mt.SetFormatType(&GUID_NULL);
             mt.ResetFormatBuffer();
         },
         true, true},
        {"no major type, another block",
         [&](CMediaType& mt) {
             // The format type is still named here, so the differing block counts and the match
             // fails although the major type is a wildcard.
             mt.SetType(&GUID_NULL);
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         true, false},
        {"no subtype, another major type",
         [](CMediaType& mt) {
             mt.SetSubtype(&GUID_NULL);
             mt.SetType(&kMajorB);
         },
         true, false},
        {"nothing but a block",
         [&](CMediaType& mt) {
             mt.SetType(&GUID_NULL);
             mt.SetSubtype(&GUID_NULL);
             mt.SetFormatType(&GUID_NULL);
             mt.SetFormat(otherBlock, sizeof(otherBlock));
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType partial = MakeType(kMajorA);
        c.change(partial);
        EXPECT_EQ(partial.IsPartiallySpecified() != FALSE, c.bPartial);
        // The wildcards belong to the argument: full is the concrete type, partial the pattern it
        // is held against.
        EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.bMatches);
    }
}

}  // namespace
}  // namespace dsbase_test
