// The vtable slot of every method of every interface the tree declares, and
// each interface's method count, against the Windows order written here. A
// host and a module built against different sides (or a filter and the
// system's graph) call each other only through these slots.
//
// Both compilers follow the Itanium C++ ABI (mingw-w64's g++ as well), where a
// pointer to a virtual member function holds 1 + the byte offset of its slot.
// The method count is the slot of a virtual function that a derived interface
// adds after all the inherited ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

// Reads the slot out of the pointer's own bytes and calls nothing, so it works on abstract
// interfaces without an object. With 8-byte pointers, IPersist::GetClassID in slot 3 is stored as
// 1 + 3 * 8 = 25, and (25 - 1) / 8 gives 3 again.
template <typename PMF>
long VtableSlot(PMF pmf) {
    // Mirrors the two words of the ABI's member function pointer. Only ptr is used; adj, the
    // adjustment of this, is there so that the sizes match.
    struct CRepresentation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    // Stops the build where member function pointers have another size, since the bytes copied
    // below would then not mean what CRepresentation says.
    static_assert(sizeof(PMF) == sizeof(rep), "Itanium member function pointer");
    // Copied bytewise because the language has no cast from a member function pointer to an
    // integer.
    std::memcpy(&rep, &pmf, sizeof(rep));
    // A non-virtual function is stored as its plain address, which is taken to be even, so the low
    // bit tells the two kinds apart. The answer -1 equals no expected slot in the tables, so a
    // method that lost its virtual fails its case.
    if ((rep.ptr & 1) == 0) {
        return -1;  // not virtual
    }
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

template <typename I>
struct CCountProbe : I {
    // Pure, so it needs no body. The name must not occur in an interface under test: a match would
    // override that method's slot instead of adding one, and the count would come out too low.
    virtual void KorvoSlotAfterLast() = 0;
};

// Slots count from zero, so the first free slot equals the number of methods before it: IUnknown
// fills 0 to 2, the probe lands in 3, and the count is 3. This catches a method appended to an
// interface, which leaves all the listed slots unchanged.
template <typename I>
long MethodCount() {
    return VtableSlot(&CCountProbe<I>::KorvoSlotAfterLast);
}

// One row of a table: name labels a failure, actual is what this build's compiler laid out, and
// expected is the number written by hand in the table.
struct CSlotCase {
    const char* name;
    long actual;
    long expected;
};

// Joins the names into a label such as "IPin::Connect" and takes the slot from the same two
// tokens, so label and check can't drift apart. The method's name must not be overloaded, or the
// type of &I::method could not be deduced; such a method needs a row with an explicit cast, as
// IUnknown::QueryInterface has.
#define KORVO_SLOT(I, method, slot)                   \
    CSlotCase {                                       \
#I "::" #method, VtableSlot(&I::method), slot \
    }
#define KORVO_COUNT(I, count)                         \
    CSlotCase {                                       \
#I " method count", MethodCount < I>(), count \
    }

// The range is half open. EXPECT_EQ lets the loop go on after a mismatch, so one run reports all
// the wrong slots of a table, each under its name from SCOPED_TRACE.
void CheckSlots(const CSlotCase* begin, const CSlotCase* end) {
    for (const CSlotCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(c->actual, c->expected);
    }
}

// IUnknown fills slots 0 to 2, so the first method of an interface derived directly from it is
// expected in slot 3.
TEST(VtableLayout, ComRootInterfacesKeepTheWindowsOrder) {
    const CSlotCase cases[] = {
        // Windows' IUnknown adds a non-virtual template QueryInterface; name the
        // virtual one by its type.
        CSlotCase{"IUnknown::QueryInterface",
                  VtableSlot(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(
                      &IUnknown::QueryInterface)),
                  0},
        KORVO_SLOT(IUnknown, AddRef, 1),
        KORVO_SLOT(IUnknown, Release, 2),
        KORVO_COUNT(IUnknown, 3),
        KORVO_SLOT(IClassFactory, CreateInstance, 3),
        KORVO_SLOT(IClassFactory, LockServer, 4),
        KORVO_COUNT(IClassFactory, 5),
        KORVO_SLOT(IPersist, GetClassID, 3),
        KORVO_COUNT(IPersist, 4),
    };
    // The bounds come from the array itself, so a row can be added without changing a length.
    CheckSlots(std::begin(cases), std::end(cases));
}

// Numbering runs on along a chain of inheritance: GetClassID keeps slot 3 from IPersist,
// IMediaFilter adds 4 to 9, and IBaseFilter goes on from 10 to 14, which makes 15 methods. A
// method inserted in IMediaFilter would therefore move those of IBaseFilter too.
TEST(VtableLayout, FilterAndPinInterfacesKeepTheWindowsOrder) {
    const CSlotCase cases[] = {
        KORVO_SLOT(IMediaFilter, Stop, 4),
        KORVO_SLOT(IMediaFilter, Pause, 5),
        KORVO_SLOT(IMediaFilter, Run, 6),
        KORVO_SLOT(IMediaFilter, GetState, 7),
        KORVO_SLOT(IMediaFilter, SetSyncSource, 8),
        KORVO_SLOT(IMediaFilter, GetSyncSource, 9),
        KORVO_COUNT(IMediaFilter, 10),
        KORVO_SLOT(IBaseFilter, GetClassID, 3),
        KORVO_SLOT(IBaseFilter, EnumPins, 10),
        KORVO_SLOT(IBaseFilter, FindPin, 11),
        KORVO_SLOT(IBaseFilter, QueryFilterInfo, 12),
        KORVO_SLOT(IBaseFilter, JoinFilterGraph, 13),
        KORVO_SLOT(IBaseFilter, QueryVendorInfo, 14),
        KORVO_COUNT(IBaseFilter, 15),
        KORVO_SLOT(IPin, Connect, 3),
        KORVO_SLOT(IPin, ReceiveConnection, 4),
        KORVO_SLOT(IPin, Disconnect, 5),
        KORVO_SLOT(IPin, ConnectedTo, 6),
        KORVO_SLOT(IPin, ConnectionMediaType, 7),
        KORVO_SLOT(IPin, QueryPinInfo, 8),
        KORVO_SLOT(IPin, QueryDirection, 9),
        KORVO_SLOT(IPin, QueryId, 10),
        KORVO_SLOT(IPin, QueryAccept, 11),
        KORVO_SLOT(IPin, EnumMediaTypes, 12),
        KORVO_SLOT(IPin, QueryInternalConnections, 13),
        KORVO_SLOT(IPin, EndOfStream, 14),
        KORVO_SLOT(IPin, BeginFlush, 15),
        KORVO_SLOT(IPin, EndFlush, 16),
        KORVO_SLOT(IPin, NewSegment, 17),
        KORVO_COUNT(IPin, 18),
        KORVO_SLOT(IEnumPins, Next, 3),
        KORVO_SLOT(IEnumPins, Skip, 4),
        KORVO_SLOT(IEnumPins, Reset, 5),
        KORVO_SLOT(IEnumPins, Clone, 6),
        KORVO_COUNT(IEnumPins, 7),
        KORVO_SLOT(IEnumMediaTypes, Next, 3),
        KORVO_SLOT(IEnumMediaTypes, Skip, 4),
        KORVO_SLOT(IEnumMediaTypes, Reset, 5),
        KORVO_SLOT(IEnumMediaTypes, Clone, 6),
        KORVO_COUNT(IEnumMediaTypes, 7),
        KORVO_SLOT(IAMovieSetup, Register, 3),
        KORVO_SLOT(IAMovieSetup, Unregister, 4),
        KORVO_COUNT(IAMovieSetup, 5),
    };
    CheckSlots(std::begin(cases), std::end(cases));
}

// IMediaSample2 extends IMediaSample: its two methods take slots 19 and 20, directly after the 19
// inherited ones, for a count of 21.
TEST(VtableLayout, StreamingInterfacesKeepTheWindowsOrder) {
    const CSlotCase cases[] = {
        KORVO_SLOT(IMemInputPin, GetAllocator, 3),
        KORVO_SLOT(IMemInputPin, NotifyAllocator, 4),
        KORVO_SLOT(IMemInputPin, GetAllocatorRequirements, 5),
        KORVO_SLOT(IMemInputPin, Receive, 6),
        KORVO_SLOT(IMemInputPin, ReceiveMultiple, 7),
        KORVO_SLOT(IMemInputPin, ReceiveCanBlock, 8),
        KORVO_COUNT(IMemInputPin, 9),
        KORVO_SLOT(IMemAllocator, SetProperties, 3),
        KORVO_SLOT(IMemAllocator, GetProperties, 4),
        KORVO_SLOT(IMemAllocator, Commit, 5),
        KORVO_SLOT(IMemAllocator, Decommit, 6),
        KORVO_SLOT(IMemAllocator, GetBuffer, 7),
        KORVO_SLOT(IMemAllocator, ReleaseBuffer, 8),
        KORVO_COUNT(IMemAllocator, 9),
        KORVO_SLOT(IMediaSample, GetPointer, 3),
        KORVO_SLOT(IMediaSample, GetSize, 4),
        KORVO_SLOT(IMediaSample, GetTime, 5),
        KORVO_SLOT(IMediaSample, SetTime, 6),
        KORVO_SLOT(IMediaSample, IsSyncPoint, 7),
        KORVO_SLOT(IMediaSample, SetSyncPoint, 8),
        KORVO_SLOT(IMediaSample, IsPreroll, 9),
        KORVO_SLOT(IMediaSample, SetPreroll, 10),
        KORVO_SLOT(IMediaSample, GetActualDataLength, 11),
        KORVO_SLOT(IMediaSample, SetActualDataLength, 12),
        KORVO_SLOT(IMediaSample, GetMediaType, 13),
        KORVO_SLOT(IMediaSample, SetMediaType, 14),
        KORVO_SLOT(IMediaSample, IsDiscontinuity, 15),
        KORVO_SLOT(IMediaSample, SetDiscontinuity, 16),
        KORVO_SLOT(IMediaSample, GetMediaTime, 17),
        KORVO_SLOT(IMediaSample, SetMediaTime, 18),
        KORVO_COUNT(IMediaSample, 19),
        KORVO_SLOT(IMediaSample2, GetProperties, 19),
        KORVO_SLOT(IMediaSample2, SetProperties, 20),
        KORVO_COUNT(IMediaSample2, 21),
        KORVO_SLOT(IQualityControl, Notify, 3),
        KORVO_SLOT(IQualityControl, SetSink, 4),
        KORVO_COUNT(IQualityControl, 5),
        KORVO_SLOT(IMediaSeeking, GetCapabilities, 3),
        KORVO_SLOT(IMediaSeeking, CheckCapabilities, 4),
        KORVO_SLOT(IMediaSeeking, IsFormatSupported, 5),
        KORVO_SLOT(IMediaSeeking, QueryPreferredFormat, 6),
        KORVO_SLOT(IMediaSeeking, GetTimeFormat, 7),
        KORVO_SLOT(IMediaSeeking, IsUsingTimeFormat, 8),
        KORVO_SLOT(IMediaSeeking, SetTimeFormat, 9),
        KORVO_SLOT(IMediaSeeking, GetDuration, 10),
        KORVO_SLOT(IMediaSeeking, GetStopPosition, 11),
        KORVO_SLOT(IMediaSeeking, GetCurrentPosition, 12),
        KORVO_SLOT(IMediaSeeking, ConvertTimeFormat, 13),
        KORVO_SLOT(IMediaSeeking, SetPositions, 14),
        KORVO_SLOT(IMediaSeeking, GetPositions, 15),
        KORVO_SLOT(IMediaSeeking, GetAvailable, 16),
        KORVO_SLOT(IMediaSeeking, SetRate, 17),
        KORVO_SLOT(IMediaSeeking, GetRate, 18),
        KORVO_SLOT(IMediaSeeking, GetPreroll, 19),
        KORVO_COUNT(IMediaSeeking, 20),
        KORVO_SLOT(IReferenceClock, GetTime, 3),
        KORVO_SLOT(IReferenceClock, AdviseTime, 4),
        KORVO_SLOT(IReferenceClock, AdvisePeriodic, 5),
        KORVO_SLOT(IReferenceClock, Unadvise, 6),
        KORVO_COUNT(IReferenceClock, 7),
    };
    CheckSlots(std::begin(cases), std::end(cases));
}

// IFilterMapper2 starts again at slot 3 and doesn't continue IFilterMapper. The two share method
// names in different slots, such as UnregisterFilter in 7 and in 4, so rows can't be copied from
// one to the other.
TEST(VtableLayout, GraphAndMapperInterfacesKeepTheWindowsOrder) {
    const CSlotCase cases[] = {
        KORVO_SLOT(IFilterGraph, AddFilter, 3),
        KORVO_SLOT(IFilterGraph, RemoveFilter, 4),
        KORVO_SLOT(IFilterGraph, EnumFilters, 5),
        KORVO_SLOT(IFilterGraph, FindFilterByName, 6),
        KORVO_SLOT(IFilterGraph, ConnectDirect, 7),
        KORVO_SLOT(IFilterGraph, Reconnect, 8),
        KORVO_SLOT(IFilterGraph, Disconnect, 9),
        KORVO_SLOT(IFilterGraph, SetDefaultSyncSource, 10),
        KORVO_COUNT(IFilterGraph, 11),
        KORVO_SLOT(IEnumFilters, Next, 3),
        KORVO_SLOT(IEnumFilters, Skip, 4),
        KORVO_SLOT(IEnumFilters, Reset, 5),
        KORVO_SLOT(IEnumFilters, Clone, 6),
        KORVO_COUNT(IEnumFilters, 7),
        KORVO_SLOT(IMediaEventSink, Notify, 3),
        KORVO_COUNT(IMediaEventSink, 4),
        KORVO_SLOT(IEnumRegFilters, Next, 3),
        KORVO_SLOT(IEnumRegFilters, Skip, 4),
        KORVO_SLOT(IEnumRegFilters, Reset, 5),
        KORVO_SLOT(IEnumRegFilters, Clone, 6),
        KORVO_COUNT(IEnumRegFilters, 7),
        KORVO_SLOT(IFilterMapper, RegisterFilter, 3),
        KORVO_SLOT(IFilterMapper, RegisterFilterInstance, 4),
        KORVO_SLOT(IFilterMapper, RegisterPin, 5),
        KORVO_SLOT(IFilterMapper, RegisterPinType, 6),
        KORVO_SLOT(IFilterMapper, UnregisterFilter, 7),
        KORVO_SLOT(IFilterMapper, UnregisterFilterInstance, 8),
        KORVO_SLOT(IFilterMapper, UnregisterPin, 9),
        KORVO_SLOT(IFilterMapper, EnumMatchingFilters, 10),
        KORVO_COUNT(IFilterMapper, 11),
        KORVO_SLOT(IFilterMapper2, CreateCategory, 3),
        KORVO_SLOT(IFilterMapper2, UnregisterFilter, 4),
        KORVO_SLOT(IFilterMapper2, RegisterFilter, 5),
        KORVO_SLOT(IFilterMapper2, EnumMatchingFilters, 6),
        KORVO_COUNT(IFilterMapper2, 7),
    };
    CheckSlots(std::begin(cases), std::end(cases));
}

#undef KORVO_SLOT
#undef KORVO_COUNT

}  // namespace
