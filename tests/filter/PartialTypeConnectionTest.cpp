// Connections asked for with a partial type: every GUID_NULL identifier is a
// wildcard, also beside a format block, so the pins agree on a full type that
// matches the rest. On the mixer's output (its own Connect) and on its inputs
// (reached by an upstream pin's Connect through ReceiveConnection).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MixerGraph.h"
#include "testkit/MediaTypes.h"

namespace {

struct CPartialCase {
    const char* name;
    std::function<void(CMediaType&)> partial;  // applied to MakePcmType()
    HRESULT hrExpected;
};

const CPartialCase kCases[] = {
    {"no format type, a wave block", [](CMediaType& mt) { mt.formattype = GUID_NULL; }, S_OK},
    {"no format type, a block of another layout",
     [](CMediaType& mt) {
         mt = MakePcmType(1, 8000, 8);
         mt.formattype = GUID_NULL;
     },
     S_OK},
    {"no subtype, the same block", [](CMediaType& mt) { mt.subtype = GUID_NULL; }, S_OK},
    {"no major type, the same block", [](CMediaType& mt) { mt.majortype = GUID_NULL; }, S_OK},
    {"only the major type, no block",
     [](CMediaType& mt) {
         mt.subtype = GUID_NULL;
         mt.formattype = GUID_NULL;
         mt.ResetFormatBuffer();
     },
     S_OK},
    {"no subtype, a wave block of another layout",
     [](CMediaType& mt) {
         mt = MakePcmType(1, 8000, 8);
         mt.subtype = GUID_NULL;
     },
     VFW_E_NO_ACCEPTABLE_TYPES},
    {"no format type, video",
     [](CMediaType& mt) {
         mt.majortype = MEDIATYPE_Video;
         mt.formattype = GUID_NULL;
     },
     VFW_E_NO_ACCEPTABLE_TYPES},
};

TEST(PartialTypeConnection, OutputConnectsWithTheMainInputsType) {
    for (const CPartialCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CMixerGraph graph;
        ASSERT_EQ(S_OK, graph.ConnectMain(MakePcmType(), {}));
        CMediaType partial = MakePcmType();
        c.partial(partial);
        IPin* const pOutput = MixerPin(graph.Mixer(), 1);
        EXPECT_EQ(c.hrExpected, pOutput->Connect(graph.Sink()->InputPin(), &partial));
        AM_MEDIA_TYPE agreed = {};
        const HRESULT hrConnected = pOutput->ConnectionMediaType(&agreed);
        if (c.hrExpected == S_OK) {
            EXPECT_EQ(S_OK, hrConnected);
            EXPECT_TRUE(hrConnected != S_OK || static_cast<CMediaType&>(agreed) == MakePcmType());
        } else {
            EXPECT_EQ(VFW_E_NOT_CONNECTED, hrConnected);
        }
        FreeMediaType(agreed);
    }
}

// An upstream pin offering the full PCM type, asked to connect with a
// partial one, reaches the main input or a mixing input with its full type.
TEST(PartialTypeConnection, InputsGetTheUpstreamsFullType) {
    for (int position : {0, 2}) {
        for (const CPartialCase& c : kCases) {
            SCOPED_TRACE(::testing::Message() << "pin position " << position << ": " << c.name);
            CMixerGraph graph;
            if (position == 2) {
                ASSERT_EQ(S_OK, graph.ConnectMainPath({}));
            }
            ComPtr<CTestSourceFilter> source = CTestSourceFilter::Create(MakePcmType());
            ASSERT_TRUE(source);
            ASSERT_EQ(S_OK, graph.Graph()->AddFilter(source.Get(), L"partial source"));
            CMediaType partial = MakePcmType();
            c.partial(partial);
            IPin* const pInput = MixerPin(graph.Mixer(), position);
            EXPECT_EQ(c.hrExpected, source->OutputPin()->Connect(pInput, &partial));
            AM_MEDIA_TYPE agreed = {};
            const HRESULT hrConnected = pInput->ConnectionMediaType(&agreed);
            if (c.hrExpected == S_OK) {
                EXPECT_EQ(S_OK, hrConnected);
                EXPECT_TRUE(hrConnected != S_OK ||
                            static_cast<CMediaType&>(agreed) == MakePcmType());
            } else {
                EXPECT_EQ(VFW_E_NOT_CONNECTED, hrConnected);
            }
            FreeMediaType(agreed);
        }
    }
}

}  // namespace
