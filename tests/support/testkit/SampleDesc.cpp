/*
 * Fills in descriptions of samples for a test source to deliver. A factory makes the starting
 * description, then the setters each change their own fields and return the same object, so calls
 * chain and a later one overrides an earlier one. NumberedSamples strings numbered descriptions
 * into a gapless stream.
 */
#include "testkit/SampleDesc.h"

#include <utility>

std::vector<BYTE> NumberedBytes(int n, LONG cb) {
    // A zero or negative cb gives no bytes instead of a huge size.
    std::vector<BYTE> bytes(cb > 0 ? static_cast<size_t>(cb) : 0);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Sample 9 starts at 279 & 0xFF = 23. The pattern repeats after 256 samples.
        bytes[i] = static_cast<BYTE>((n * 31 + static_cast<int>(i)) & 0xFF);
    }
    return bytes;
}

CSampleDesc CSampleDesc::Numbered(int n, LONG cb, REFERENCE_TIME duration) {
    CSampleDesc desc;
    desc.data = NumberedBytes(n, cb);
    // Each stop equals the next start: n = 3 with duration 10000 gives 30000 to 40000.
    desc.Times(n * duration, (n + 1) * duration);
    // Widened before multiplying, because int times LONG would overflow at 32 bits.
    desc.MediaTimes(static_cast<LONGLONG>(n) * cb, static_cast<LONGLONG>(n + 1) * cb);
    desc.bSyncPoint = true;
    return desc;
}

CSampleDesc CSampleDesc::Bytes(std::vector<BYTE> bytes) {
    CSampleDesc desc;
    desc.data = std::move(bytes);
    return desc;
}

CSampleDesc CSampleDesc::NullSample() {
    CSampleDesc desc;
    desc.kind = Kind::NullSample;
    return desc;
}

CSampleDesc& CSampleDesc::Times(REFERENCE_TIME start, REFERENCE_TIME stop) {
    bHasStart = bHasStop = true;
    tStart = start;
    tStop = stop;
    return *this;
}

CSampleDesc& CSampleDesc::StartOnly(REFERENCE_TIME start) {
    bHasStart = true;
    bHasStop = false;
    tStart = start;
    // Clears the stop that an earlier Times may have left.
    tStop = 0;
    return *this;
}

CSampleDesc& CSampleDesc::WithoutTimes() {
    // Only the flags drop; tStart and tStop keep their old values, so readers must check the flags
    // first.
    bHasStart = bHasStop = false;
    return *this;
}

CSampleDesc& CSampleDesc::MediaTimes(LONGLONG start, LONGLONG stop) {
    bHasMediaTime = true;
    tMediaStart = start;
    tMediaStop = stop;
    return *this;
}

CSampleDesc& CSampleDesc::WithoutMediaTimes() {
    bHasMediaTime = false;
    return *this;
}

CSampleDesc& CSampleDesc::Discontinuity(bool b) {
    bDiscontinuity = b;
    return *this;
}

CSampleDesc& CSampleDesc::SyncPoint(bool b) {
    bSyncPoint = b;
    return *this;
}

CSampleDesc& CSampleDesc::Preroll(bool b) {
    bPreroll = b;
    return *this;
}

CSampleDesc& CSampleDesc::TypeChange(const CMediaType& mt) {
    mediaType = mt;
    return *this;
}

CSampleDesc& CSampleDesc::Control() {
    return StreamId(AM_STREAM_CONTROL);
}

CSampleDesc& CSampleDesc::StreamId(DWORD id) {
    dwStreamId = id;
    return *this;
}

CSampleDesc& CSampleDesc::HideSample2() {
    bHideSample2 = true;
    return *this;
}

CSampleDesc& CSampleDesc::NullDataPointer() {
    bNullDataPointer = true;
    return *this;
}

std::vector<CSampleDesc> NumberedSamples(int count, LONG cb, REFERENCE_TIME duration) {
    std::vector<CSampleDesc> samples;
    // count must not be negative: the cast would make it huge and reserve would throw.
    samples.reserve(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        samples.push_back(CSampleDesc::Numbered(n, cb, duration));
    }
    return samples;
}
