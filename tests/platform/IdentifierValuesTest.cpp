// The identifiers, result codes and constants the tree uses, against their
// Windows values written here as numbers. Built for Windows, the table is
// checked against the toolchain's headers; built natively, our declarations
// are checked against the same table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace {

// Compares the platform layer's constants with literal numbers, in four ways. Identifiers and
// 32-bit codes go into tables of named rows built by a macro, and one loop per table checks them.
// Registry root handles have a table of their own because they are as wide as a pointer. Type
// widths and record offsets are checked one by one, some with a different number for 4-byte and
// 8-byte pointers. The checks are expectations rather than assertions, so one wrong value does not
// hide the next.
std::string GuidText(const GUID& guid) {
    // 38 characters plus the terminator: two braces, 32 hex digits and four hyphens.
    // StringFromGUID2 takes its capacity in characters, terminator included, and writes no text
    // when given fewer than 39.
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    // Stops before the terminator. The text holds just braces, hyphens and hex digits, so
    // narrowing each WCHAR to char loses nothing.
    return std::string(text, text + 38);
}

// One identifier row. It is an aggregate filled by position from KORVO_GUID, and both GUIDs have
// the same type, so swapping the two members would still compile but would report failures the
// wrong way round.
struct CGuidCase {
    // Points to the string literal made by the macro, so the row owns nothing and can be copied
    // freely.
    const char* name;
    GUID actual;
    GUID expected;
};

// #name turns the argument into text before it is expanded, so a failure shows the identifier as
// written in the row even where a header defines it as a macro. The first three fields are passed
// as integers and the last eight as bytes, as GUID stores them. For IID_IUnknown the bytes 0xc0,
// 0, 0, 0, 0, 0, 0, 0x46 end the text as C000-000000000046.
#define KORVO_GUID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    CGuidCase {                                                      \
#name, name, {                                               \
            d1, d2, d3, {                                            \
                b0, b1, b2, b3, b4, b5, b6, b7                       \
            }                                                        \
        }                                                            \
    }

// Many of these rows share their tail and differ in one digit of the first field: IID_IPin is
// 0x56a86891 and IID_IEnumPins is 0x56a86892. Such a slip would still compile and link, and would
// show up only as a QueryInterface that fails or answers for the wrong interface.
TEST(IdentifierValues, InterfaceIdentifiersHaveTheirWindowsValues) {
    const CGuidCase cases[] = {
        KORVO_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xc0, 0, 0, 0, 0, 0, 0, 0x46),
        KORVO_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xc0, 0, 0, 0, 0, 0, 0, 0x46),
        KORVO_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, 0xc0, 0, 0, 0, 0, 0, 0, 0x46),
        KORVO_GUID(IID_IMoniker, 0x0000000f, 0x0000, 0x0000, 0xc0, 0, 0, 0, 0, 0, 0, 0x46),
        KORVO_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xc0, 0, 0, 0, 0, 0, 0, 0x46),
        KORVO_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7,
                   0x70),
        KORVO_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00,
                   0x55, 0x59, 0x5a),
        KORVO_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f,
                   0x6c, 0xef, 0x60),
        KORVO_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c,
                   0xef, 0x20),
        KORVO_GUID(IID_IEnumRegFilters, 0x56a868a4, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(IID_IFilterMapper, 0x56a868a3, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(IID_IFilterMapper2, 0xb79bb0b0, 0x33c1, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9,
                   0x05, 0xf3, 0x75),
        KORVO_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f,
                   0x6c, 0xef, 0x60),
    };
    for (const CGuidCase& c : cases) {
        // The expectation below has the same source text for each row, so this trace is what tells
        // a reader of the log which identifier failed. It lasts until the end of the iteration.
        SCOPED_TRACE(c.name);
        // Compared as text so that a mismatch prints two registry-style strings instead of raw
        // structure bytes.
        EXPECT_EQ(GuidText(c.actual), GuidText(c.expected));
    }
}

// Here different names may share one value, and that is intended. MEDIASUBTYPE_PCM and
// KSDATAFORMAT_SUBTYPE_PCM must be equal, as must the two IEEE_FLOAT names, so that a format
// labelled with either name compares equal. The null identifiers and TIME_FORMAT_NONE are likewise
// all zero.
TEST(IdentifierValues, ClassMediaAndFormatIdentifiersHaveTheirWindowsValues) {
    // The PCM and float subtypes carry the wave format tag in their first field, followed by a
    // fixed tail: 0x00000001 matches WAVE_FORMAT_PCM and 0x00000003 matches
    // WAVE_FORMAT_IEEE_FLOAT, both checked in the Win32 table further down. Changing one side
    // without the other would break conversions between tag and subtype.
    const CGuidCase cases[] = {
        KORVO_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        KORVO_GUID(CLSID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        KORVO_GUID(IID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        KORVO_GUID(MEDIASUBTYPE_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        KORVO_GUID(CLSID_MemoryAllocator, 0x1e651cc0, 0xb199, 0x11d0, 0x82, 0x12, 0x00, 0xc0, 0x4f,
                   0xc3, 0x2c, 0x45),
        KORVO_GUID(CLSID_FilterMapper, 0xe436ebb2, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(CLSID_FilterMapper2, 0xcda42200, 0xbd88, 0x11d0, 0xbd, 0x4e, 0x00, 0xa0, 0xc9,
                   0x11, 0xce, 0x86),
        KORVO_GUID(CLSID_FilterGraph, 0xe436ebb3, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(CLSID_LegacyAmFilterCategory, 0x083863f1, 0x70de, 0x11d0, 0xbd, 0x40, 0x00, 0xa0,
                   0xc9, 0x11, 0xce, 0x86),
        KORVO_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
                   0x9b, 0x71),
        KORVO_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
                   0x9b, 0x71),
        KORVO_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b,
                   0xa7, 0x70),
        KORVO_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
                   0x9b, 0x71),
        KORVO_GUID(MEDIASUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa,
                   0x00, 0x38, 0x9b, 0x71),
        KORVO_GUID(MEDIASUBTYPE_WAVE, 0xe436eb8b, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf,
                   0x0b, 0xa7, 0x70),
        KORVO_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00,
                   0x55, 0x59, 0x5a),
        KORVO_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22,
                   0x31, 0x96),
        KORVO_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa,
                   0x00, 0x38, 0x9b, 0x71),
        KORVO_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00,
                   0xaa, 0x00, 0x38, 0x9b, 0x71),
        KORVO_GUID(TIME_FORMAT_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        KORVO_GUID(TIME_FORMAT_FRAME, 0x7b785570, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00,
                   0xac, 0x74, 0xf6),
        KORVO_GUID(TIME_FORMAT_BYTE, 0x7b785571, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac,
                   0x74, 0xf6),
        KORVO_GUID(TIME_FORMAT_SAMPLE, 0x7b785572, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00,
                   0xac, 0x74, 0xf6),
        KORVO_GUID(TIME_FORMAT_FIELD, 0x7b785573, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00,
                   0xac, 0x74, 0xf6),
        KORVO_GUID(TIME_FORMAT_MEDIA_TIME, 0x7b785574, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00,
                   0xac, 0x74, 0xf6),
    };
    for (const CGuidCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are checked independently of each other, so identical values in two rows are no
        // error.
        EXPECT_EQ(GuidText(c.actual), GuidText(c.expected));
    }
}

#undef KORVO_GUID

// One numeric row. A 32-bit unsigned value is the common form for signed HRESULTs, DWORD codes,
// flags and enumerators, which lets a single table hold them together.
struct CValueCase {
    const char* name;
    // Signed values arrive here modulo 2^32: E_FAIL as a signed number is -2147467259 and becomes
    // 0x80004005.
    std::uint32_t actual;
    std::uint32_t expected;
};

// The cast is needed because brace initialisation rejects a negative HRESULT for an unsigned
// member as narrowing. The expected literal stays without a cast, so a number too large for 32
// bits would not compile. An argument such as HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) appears in
// the trace as the whole expression.
#define KORVO_VALUE(name, expected)                         \
    CValueCase {                                            \
#name, static_cast < std::uint32_t>(name), expected \
    }

// Also covers the two macros that build result codes. MAKE_HRESULT puts the severity in bit 31,
// the facility from bit 16 and the code in the low 16 bits: an error in facility 4 with code 0x200
// gives 0x80040200, the same number as VFW_E_INVALIDMEDIATYPE. HRESULT_FROM_WIN32 uses facility 7,
// so error 2 gives 0x80070002, but it must leave ERROR_SUCCESS at 0 and not turn it into a
// failure.
TEST(IdentifierValues, ResultCodesHaveTheirWindowsValues) {
    // Several rows can be checked against the Win32 table: E_OUTOFMEMORY ends in 0x000E, which is
    // ERROR_OUTOFMEMORY, 14, and E_INVALIDARG ends in 0x0057, which is ERROR_INVALID_PARAMETER,
    // 87. The VFW_S_ codes keep bit 31 clear, so SUCCEEDED accepts them although they are not
    // S_OK; callers that compare with S_OK alone treat them differently.
    const CValueCase cases[] = {
        KORVO_VALUE(S_OK, 0x00000000),
        KORVO_VALUE(S_FALSE, 0x00000001),
        KORVO_VALUE(E_NOTIMPL, 0x80004001),
        KORVO_VALUE(E_NOINTERFACE, 0x80004002),
        KORVO_VALUE(E_POINTER, 0x80004003),
        KORVO_VALUE(E_ABORT, 0x80004004),
        KORVO_VALUE(E_FAIL, 0x80004005),
        KORVO_VALUE(E_UNEXPECTED, 0x8000FFFF),
        KORVO_VALUE(E_ACCESSDENIED, 0x80070005),
        KORVO_VALUE(E_HANDLE, 0x80070006),
        KORVO_VALUE(E_OUTOFMEMORY, 0x8007000E),
        KORVO_VALUE(E_INVALIDARG, 0x80070057),
        KORVO_VALUE(CLASS_E_NOAGGREGATION, 0x80040110),
        KORVO_VALUE(CLASS_E_CLASSNOTAVAILABLE, 0x80040111),
        KORVO_VALUE(REGDB_E_CLASSNOTREG, 0x80040154),
        KORVO_VALUE(CO_E_NOTINITIALIZED, 0x800401F0),
        KORVO_VALUE(RPC_E_CHANGED_MODE, 0x80010106),
        KORVO_VALUE(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070002),
        KORVO_VALUE(HRESULT_FROM_WIN32(ERROR_SUCCESS), 0x00000000),
        KORVO_VALUE(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200), 0x80040200),
        KORVO_VALUE(VFW_S_NO_MORE_ITEMS, 0x00040103),
        KORVO_VALUE(VFW_S_NO_STOP_TIME, 0x00040270),
        KORVO_VALUE(VFW_S_STATE_INTERMEDIATE, 0x00040237),
        KORVO_VALUE(VFW_S_CANT_CUE, 0x00040268),
        KORVO_VALUE(VFW_E_INVALIDMEDIATYPE, 0x80040200),
        KORVO_VALUE(VFW_E_INVALIDSUBTYPE, 0x80040201),
        KORVO_VALUE(VFW_E_NEED_OWNER, 0x80040202),
        KORVO_VALUE(VFW_E_ENUM_OUT_OF_SYNC, 0x80040203),
        KORVO_VALUE(VFW_E_ALREADY_CONNECTED, 0x80040204),
        KORVO_VALUE(VFW_E_FILTER_ACTIVE, 0x80040205),
        KORVO_VALUE(VFW_E_NO_TYPES, 0x80040206),
        KORVO_VALUE(VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207),
        KORVO_VALUE(VFW_E_INVALID_DIRECTION, 0x80040208),
        KORVO_VALUE(VFW_E_NOT_CONNECTED, 0x80040209),
        KORVO_VALUE(VFW_E_NO_ALLOCATOR, 0x8004020A),
        KORVO_VALUE(VFW_E_RUNTIME_ERROR, 0x8004020B),
        KORVO_VALUE(VFW_E_BUFFER_NOTSET, 0x8004020C),
        KORVO_VALUE(VFW_E_BUFFER_OVERFLOW, 0x8004020D),
        KORVO_VALUE(VFW_E_BADALIGN, 0x8004020E),
        KORVO_VALUE(VFW_E_ALREADY_COMMITTED, 0x8004020F),
        KORVO_VALUE(VFW_E_BUFFERS_OUTSTANDING, 0x80040210),
        KORVO_VALUE(VFW_E_NOT_COMMITTED, 0x80040211),
        KORVO_VALUE(VFW_E_SIZENOTSET, 0x80040212),
        KORVO_VALUE(VFW_E_NO_CLOCK, 0x80040213),
        KORVO_VALUE(VFW_E_NO_SINK, 0x80040214),
        KORVO_VALUE(VFW_E_NO_INTERFACE, 0x80040215),
        KORVO_VALUE(VFW_E_NOT_FOUND, 0x80040216),
        KORVO_VALUE(VFW_E_CANNOT_CONNECT, 0x80040217),
        KORVO_VALUE(VFW_E_CANNOT_RENDER, 0x80040218),
        KORVO_VALUE(VFW_E_CHANGING_FORMAT, 0x80040219),
        KORVO_VALUE(VFW_E_STATE_CHANGED, 0x80040223),
        KORVO_VALUE(VFW_E_NOT_STOPPED, 0x80040224),
        KORVO_VALUE(VFW_E_NOT_PAUSED, 0x80040225),
        KORVO_VALUE(VFW_E_NOT_RUNNING, 0x80040226),
        KORVO_VALUE(VFW_E_WRONG_STATE, 0x80040227),
        KORVO_VALUE(VFW_E_START_TIME_AFTER_END, 0x80040228),
        KORVO_VALUE(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A),
        KORVO_VALUE(VFW_E_SAMPLE_REJECTED, 0x8004022B),
        KORVO_VALUE(VFW_E_SAMPLE_REJECTED_EOS, 0x8004022C),
        KORVO_VALUE(VFW_E_DUPLICATE_NAME, 0x8004022D),
        KORVO_VALUE(VFW_E_TIMEOUT, 0x8004022E),
        KORVO_VALUE(VFW_E_ENUM_OUT_OF_RANGE, 0x80040230),
        KORVO_VALUE(VFW_E_INVALID_MEDIA_TYPE, 0x80040248),
        KORVO_VALUE(VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249),
        KORVO_VALUE(VFW_E_MEDIA_TIME_NOT_SET, 0x80040251),
        KORVO_VALUE(VFW_E_NOT_IN_GRAPH, 0x8004025F),
        KORVO_VALUE(VFW_E_NO_TIME_FORMAT, 0x80040261),
        KORVO_VALUE(VFW_E_READ_ONLY, 0x80040262),
        KORVO_VALUE(VFW_E_BUFFER_UNDERFLOW, 0x80040264),
        KORVO_VALUE(VFW_E_UNSUPPORTED_STREAM, 0x80040265),
        KORVO_VALUE(VFW_E_NO_TRANSPORT, 0x80040266),
        KORVO_VALUE(VFW_E_BAD_KEY, 0x800403F2),
    };
    for (const CValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are unsigned, so a failure prints decimal numbers: 0x80040200 shows up as
        // 2147746304. Convert before searching the table.
        EXPECT_EQ(c.actual, c.expected);
    }
}

// The names here come from unrelated sets, so the same number occurs many times and means
// something only within its set: 0x10 is both AM_SEEKING_Segment, a flag of a seek request, and
// AM_SEEKING_CanGetStopPos, a capability.
TEST(IdentifierValues, Win32CodesAndConstantsHaveTheirWindowsValues) {
    // Some rows are combinations of others. KEY_WRITE, 0x20006, contains KEY_SET_VALUE, 0x2, and
    // KEY_CREATE_SUB_KEY, 0x4. AM_SEEKING_IncrementalPositioning, 0x3, is the absolute and
    // relative bits together and fills the whole positioning mask, so a positioning mode must be
    // compared after masking, not tested bit by bit. The AM_SAMPLE_ flags are separate single bits
    // and can be combined. Merits are ordered numbers: MERIT_NORMAL, 0x600000, ranks above
    // MERIT_UNLIKELY, 0x400000.
    const CValueCase cases[] = {
        KORVO_VALUE(ERROR_SUCCESS, 0),
        KORVO_VALUE(ERROR_FILE_NOT_FOUND, 2),
        KORVO_VALUE(ERROR_PATH_NOT_FOUND, 3),
        KORVO_VALUE(ERROR_ACCESS_DENIED, 5),
        KORVO_VALUE(ERROR_INVALID_HANDLE, 6),
        KORVO_VALUE(ERROR_NOT_ENOUGH_MEMORY, 8),
        KORVO_VALUE(ERROR_OUTOFMEMORY, 14),
        KORVO_VALUE(ERROR_INVALID_PARAMETER, 87),
        KORVO_VALUE(ERROR_INSUFFICIENT_BUFFER, 122),
        KORVO_VALUE(ERROR_MOD_NOT_FOUND, 126),
        KORVO_VALUE(ERROR_PROC_NOT_FOUND, 127),
        KORVO_VALUE(ERROR_MORE_DATA, 234),
        KORVO_VALUE(ERROR_NO_MORE_ITEMS, 259),
        KORVO_VALUE(ERROR_KEY_DELETED, 1018),
        KORVO_VALUE(ERROR_NO_UNICODE_TRANSLATION, 1113),
        KORVO_VALUE(WAVE_FORMAT_PCM, 1),
        KORVO_VALUE(WAVE_FORMAT_IEEE_FLOAT, 3),
        KORVO_VALUE(WAVE_FORMAT_EXTENSIBLE, 0xFFFE),
        KORVO_VALUE(TIMERR_NOERROR, 0),
        KORVO_VALUE(TIMERR_NOCANDO, 97),
        KORVO_VALUE(State_Stopped, 0),
        KORVO_VALUE(State_Paused, 1),
        KORVO_VALUE(State_Running, 2),
        KORVO_VALUE(PINDIR_INPUT, 0),
        KORVO_VALUE(PINDIR_OUTPUT, 1),
        KORVO_VALUE(Famine, 0),
        KORVO_VALUE(Flood, 1),
        KORVO_VALUE(MERIT_PREFERRED, 0x800000),
        KORVO_VALUE(MERIT_NORMAL, 0x600000),
        KORVO_VALUE(MERIT_UNLIKELY, 0x400000),
        KORVO_VALUE(MERIT_DO_NOT_USE, 0x200000),
        KORVO_VALUE(MERIT_SW_COMPRESSOR, 0x100000),
        KORVO_VALUE(MERIT_HW_COMPRESSOR, 0x100050),
        KORVO_VALUE(REG_PINFLAG_B_ZERO, 0x1),
        KORVO_VALUE(REG_PINFLAG_B_RENDERER, 0x2),
        KORVO_VALUE(REG_PINFLAG_B_MANY, 0x4),
        KORVO_VALUE(REG_PINFLAG_B_OUTPUT, 0x8),
        KORVO_VALUE(AM_SAMPLE_SPLICEPOINT, 0x1),
        KORVO_VALUE(AM_SAMPLE_PREROLL, 0x2),
        KORVO_VALUE(AM_SAMPLE_DATADISCONTINUITY, 0x4),
        KORVO_VALUE(AM_SAMPLE_TYPECHANGED, 0x8),
        KORVO_VALUE(AM_SAMPLE_TIMEVALID, 0x10),
        KORVO_VALUE(AM_SAMPLE_TIMEDISCONTINUITY, 0x40),
        KORVO_VALUE(AM_SAMPLE_FLUSH_ON_PAUSE, 0x80),
        KORVO_VALUE(AM_SAMPLE_STOPVALID, 0x100),
        KORVO_VALUE(AM_SAMPLE_ENDOFSTREAM, 0x200),
        KORVO_VALUE(AM_STREAM_MEDIA, 0),
        KORVO_VALUE(AM_STREAM_CONTROL, 1),
        KORVO_VALUE(AM_GBF_PREVFRAMESKIPPED, 1),
        KORVO_VALUE(AM_GBF_NOTASYNCPOINT, 2),
        KORVO_VALUE(AM_GBF_NOWAIT, 4),
        KORVO_VALUE(AM_SEEKING_NoPositioning, 0x0),
        KORVO_VALUE(AM_SEEKING_AbsolutePositioning, 0x1),
        KORVO_VALUE(AM_SEEKING_RelativePositioning, 0x2),
        KORVO_VALUE(AM_SEEKING_IncrementalPositioning, 0x3),
        KORVO_VALUE(AM_SEEKING_PositioningBitsMask, 0x3),
        KORVO_VALUE(AM_SEEKING_SeekToKeyFrame, 0x4),
        KORVO_VALUE(AM_SEEKING_ReturnTime, 0x8),
        KORVO_VALUE(AM_SEEKING_Segment, 0x10),
        KORVO_VALUE(AM_SEEKING_NoFlush, 0x20),
        KORVO_VALUE(AM_SEEKING_CanSeekAbsolute, 0x1),
        KORVO_VALUE(AM_SEEKING_CanSeekForwards, 0x2),
        KORVO_VALUE(AM_SEEKING_CanSeekBackwards, 0x4),
        KORVO_VALUE(AM_SEEKING_CanGetCurrentPos, 0x8),
        KORVO_VALUE(AM_SEEKING_CanGetStopPos, 0x10),
        KORVO_VALUE(AM_SEEKING_CanGetDuration, 0x20),
        KORVO_VALUE(AM_SEEKING_CanPlayBackwards, 0x40),
        KORVO_VALUE(AM_SEEKING_CanDoSegments, 0x80),
        KORVO_VALUE(AM_SEEKING_Source, 0x100),
        KORVO_VALUE(EC_COMPLETE, 0x01),
        KORVO_VALUE(EC_USERABORT, 0x02),
        KORVO_VALUE(EC_ERRORABORT, 0x03),
        KORVO_VALUE(EC_STREAM_ERROR_STOPPED, 0x06),
        KORVO_VALUE(EC_STREAM_ERROR_STILLPLAYING, 0x07),
        KORVO_VALUE(EC_ERROR_STILLPLAYING, 0x08),
        KORVO_VALUE(EC_QUALITY_CHANGE, 0x0B),
        KORVO_VALUE(EC_SHUTTING_DOWN, 0x0C),
        KORVO_VALUE(EC_PAUSED, 0x0E),
        KORVO_VALUE(EC_STARVATION, 0x17),
        KORVO_VALUE(EC_USER, 0x8000),
        KORVO_VALUE(CLSCTX_INPROC_SERVER, 0x1),
        KORVO_VALUE(CLSCTX_INPROC_HANDLER, 0x2),
        KORVO_VALUE(CLSCTX_LOCAL_SERVER, 0x4),
        KORVO_VALUE(COINIT_MULTITHREADED, 0x0),
        KORVO_VALUE(COINIT_APARTMENTTHREADED, 0x2),
        KORVO_VALUE(DLL_PROCESS_DETACH, 0),
        KORVO_VALUE(DLL_PROCESS_ATTACH, 1),
        KORVO_VALUE(DLL_THREAD_ATTACH, 2),
        KORVO_VALUE(DLL_THREAD_DETACH, 3),
        KORVO_VALUE(CP_ACP, 0),
        KORVO_VALUE(KEY_QUERY_VALUE, 0x0001),
        KORVO_VALUE(KEY_SET_VALUE, 0x0002),
        KORVO_VALUE(KEY_CREATE_SUB_KEY, 0x0004),
        KORVO_VALUE(KEY_ENUMERATE_SUB_KEYS, 0x0008),
        KORVO_VALUE(KEY_READ, 0x00020019),
        KORVO_VALUE(KEY_WRITE, 0x00020006),
        KORVO_VALUE(KEY_ALL_ACCESS, 0x000F003F),
        KORVO_VALUE(MAXIMUM_ALLOWED, 0x02000000),
        KORVO_VALUE(REG_SZ, 1),
        KORVO_VALUE(REG_BINARY, 3),
        KORVO_VALUE(REG_DWORD, 4),
        KORVO_VALUE(REG_OPTION_NON_VOLATILE, 0),
        KORVO_VALUE(REG_CREATED_NEW_KEY, 1),
        KORVO_VALUE(REG_OPENED_EXISTING_KEY, 2),
        KORVO_VALUE(MAX_PATH, 260),
        KORVO_VALUE(INFINITE, 0xFFFFFFFF),
        KORVO_VALUE(TRUE, 1),
        KORVO_VALUE(FALSE, 0),
    };
    for (const CValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An enumerator such as State_Running and a macro such as MAX_PATH have both become plain
        // 32-bit numbers by now, so one comparison serves for both.
        EXPECT_EQ(c.actual, c.expected);
    }
}

#undef KORVO_VALUE

// Kept apart from the numeric tables because CValueCase would cut a handle to 32 bits, and the
// upper half is what matters here. The handles are compared and never opened, so the test does not
// touch the registry.
TEST(IdentifierValues, PredefinedRegistryKeysAreTheSignExtendedWindowsValues) {
    const struct {
        const char* name;
        HKEY hKey;
        // Signed on purpose: widening a negative number fills the upper half with ones. As a
        // 32-bit signed value, 0x80000000 is -2147483648.
        std::int32_t value;
    } cases[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, static_cast<std::int32_t>(0x80000000)},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, static_cast<std::int32_t>(0x80000001)},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, static_cast<std::int32_t>(0x80000002)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With 8-byte pointers 0x80000001 must become 0xFFFFFFFF80000001; with 4-byte pointers it
        // stays 0x80000001. Starting from an unsigned 32-bit value would give 0x0000000080000001
        // instead, a different handle.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.hKey),
                  static_cast<std::uintptr_t>(static_cast<std::intptr_t>(c.value)));
    }
}

// Guards declarations that are easy to get wrong on a native build: where long is 8 bytes, a LONG,
// ULONG or DWORD declared through it would double in size and shift the record offsets checked in
// the next test.
TEST(IdentifierValues, ScalarTypesHaveTheirWindowsWidths) {
    EXPECT_EQ(sizeof(BYTE), 1u);
    EXPECT_EQ(sizeof(WORD), 2u);
    EXPECT_EQ(sizeof(SHORT), 2u);
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(ULONG), 4u);
    EXPECT_EQ(sizeof(UINT), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(INT), 4u);
    // BOOL is a 4-byte integer, not the one-byte C++ bool, which the offsets of AM_MEDIA_TYPE
    // depend on.
    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_EQ(sizeof(HRESULT), 4u);
    EXPECT_EQ(sizeof(LONGLONG), 8u);
    EXPECT_EQ(sizeof(ULONGLONG), 8u);
    EXPECT_EQ(sizeof(REFERENCE_TIME), 8u);
    // These five follow the pointer size of the build instead of having a fixed width, so that a
    // pointer can be stored in them and read back whole.
    EXPECT_EQ(sizeof(LONG_PTR), sizeof(void*));
    EXPECT_EQ(sizeof(ULONG_PTR), sizeof(void*));
    EXPECT_EQ(sizeof(DWORD_PTR), sizeof(void*));
    EXPECT_EQ(sizeof(INT_PTR), sizeof(void*));
    EXPECT_EQ(sizeof(UINT_PTR), sizeof(void*));
    // sizeof cannot tell signed from unsigned, so the sign is checked by value: with an unsigned
    // LONG, -1 would be a large positive number.
    EXPECT_LT(LONG(-1), 0);
    // FAILED and SUCCEEDED test the sign of an HRESULT, so error codes have to be negative; with
    // an unsigned type no code would count as a failure.
    EXPECT_LT(HRESULT(E_FAIL), 0);
}

// Offsets are those of the Windows compiler for the same pointer size, so a
// record passed between a host and a module means the same on both sides.
TEST(IdentifierValues, RecordsHaveTheWindowsLayout) {
    // 4 or 8. Conditional expectations below give the 4-byte layout first and take the other
    // number for 8-byte pointers.
    constexpr size_t P = sizeof(void*);
    EXPECT_EQ(sizeof(GUID), 16u);
    // 2 + 2 + 4 + 4 + 2 bytes, which holds only with packed declarations; natural alignment to 4
    // would round the size up to 16.
    EXPECT_EQ(sizeof(WAVEFORMAT), 14u);
    EXPECT_EQ(sizeof(PCMWAVEFORMAT), 16u);
    // PCMWAVEFORMAT's 16 bytes plus the 2 bytes of cbSize. Without packing this would be 20, and
    // format bytes that follow the structure would be read from the wrong place.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
    // 18 bytes of WAVEFORMATEX, 2 of Samples, 4 of channel mask and a 16-byte GUID. Samples must
    // start right at 18, with no gap after the base structure.
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, Samples), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 20u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);

    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, subtype), 16u);
    // Two 16-byte GUIDs come first, then two BOOLs of 4 bytes each at 32 and 36.
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples), 32u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, bTemporalCompression), 36u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, lSampleSize), 40u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, formattype), 44u);
    // formattype starts at 44 and ends at 60. A 4-byte pointer fits there, while an 8-byte one
    // moves to the next multiple of 8, which is 64.
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pUnk), P == 4 ? 60u : 64u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, cbFormat), P == 4 ? 64u : 72u);
    // On 64-bit, cbFormat at 72 ends at 76 and four bytes of padding bring the pointer to 80; the
    // total is then 88. On 32-bit nothing is padded: 64, 68 and a total of 72.
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pbFormat), P == 4 ? 68u : 80u);
    EXPECT_EQ(sizeof(AM_MEDIA_TYPE), P == 4 ? 72u : 88u);

    // The seeking flags and capabilities travel as DWORDs.
    EXPECT_EQ(sizeof(AM_SEEKING_SEEKING_FLAGS), sizeof(DWORD));
    EXPECT_EQ(sizeof(AM_SEEKING_SEEKING_CAPABILITIES), sizeof(DWORD));
    // Four 4-byte counts with cbPrefix last. An 8-byte long would make this 32.
    EXPECT_EQ(sizeof(ALLOCATOR_PROPERTIES), 16u);
    EXPECT_EQ(offsetof(ALLOCATOR_PROPERTIES, cbPrefix), 12u);
    // Two 4-byte members followed by two 8-byte times, so Late falls on 8 without padding.
    EXPECT_EQ(sizeof(Quality), 24u);
    EXPECT_EQ(offsetof(Quality, Late), 8u);
    EXPECT_EQ(offsetof(PIN_INFO, dir), P);
    // The direction is a 4-byte enumeration after the filter pointer, so the name starts at 8 or
    // at 12.
    EXPECT_EQ(offsetof(PIN_INFO, achName), P + 4);
    // Capacity in characters, not bytes. Code that copies a name into this array has 127
    // characters plus the terminator.
    EXPECT_EQ(sizeof(PIN_INFO::achName) / sizeof(WCHAR), 128u);
    EXPECT_EQ(sizeof(FILTER_INFO::achName) / sizeof(WCHAR), 128u);
    // Four 4-byte members come before the two 8-byte times, which run from 16 to 32.
    EXPECT_EQ(offsetof(AM_SAMPLE2_PROPERTIES, tStart), 16u);
    EXPECT_EQ(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), 32u);
    // dwStreamId ends at 36, and an 8-byte pointer is padded on to 40.
    EXPECT_EQ(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), P == 4 ? 36u : 40u);

    EXPECT_EQ(sizeof(REGPINTYPES), 2 * P);
    // A name pointer and four BOOLs: 4 + 16 or 8 + 16. Two more pointers then lead to nMediaTypes
    // at 28 or 40.
    EXPECT_EQ(offsetof(REGFILTERPINS, clsConnectsToFilter), P == 4 ? 20u : 24u);
    EXPECT_EQ(offsetof(REGFILTERPINS, nMediaTypes), P == 4 ? 28u : 40u);
    // On 64-bit the count ends at 44 and the pointer after it is aligned to 48.
    EXPECT_EQ(offsetof(REGFILTERPINS, lpMediaType), P == 4 ? 32u : 48u);
    EXPECT_EQ(offsetof(REGFILTER2, cPins), 8u);
    EXPECT_EQ(offsetof(REGFILTER2, rgPins), P == 4 ? 12u : 16u);
    // The two pin arrays are alternatives in one place: the record's version tells which type the
    // pointer has, so both names must share an offset.
    EXPECT_EQ(offsetof(REGFILTER2, rgPins2), offsetof(REGFILTER2, rgPins));
    EXPECT_EQ(offsetof(AMOVIESETUP_FILTER, dwMerit), 2 * P);
    EXPECT_EQ(offsetof(AMOVIESETUP_FILTER, nPins), 2 * P + 4);
    // Two pointers and two 4-byte members come before it, so 8 + 8 or 16 + 8, with no padding in
    // either build.
    EXPECT_EQ(offsetof(AMOVIESETUP_FILTER, lpPin), P == 4 ? 16u : 24u);
}

}  // namespace
