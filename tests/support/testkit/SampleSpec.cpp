/*
 * Implements the description builders under the CSampleSpec name, which SampleSpec.h makes an
 * alias of CSampleDesc. Numbered derives payload, times and media times from one sample number,
 * and the chained setters then adjust single aspects of the result. Nothing is delivered or
 * checked here; the fields are plain data for whoever reads the description.
 */
#include "testkit/SampleSpec.h"

#include <utility>

std::vector<BYTE> NumberedBytes(int n, LONG cb) {
    std::vector<BYTE> bytes(cb > 0 ? static_cast<size_t>(cb) : 0);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Byte i of sample 2 is 62 + i, so the same offset in sample 3 is 31 higher, modulo 256.
        bytes[i] = static_cast<BYTE>((n * 31 + static_cast<int>(i)) & 0xFF);
    }
    return bytes;
}

CSampleSpec CSampleSpec::Numbered(int n, LONG cb, REFERENCE_TIME duration) {
    CSampleSpec spec;
    spec.data = NumberedBytes(n, cb);
    spec.Times(n * duration, (n + 1) * duration);
    // With n = 2 and cb = 100 the range is 200 to 300, counted in bytes rather than in time units.
    spec.MediaTimes(static_cast<LONGLONG>(n) * cb, static_cast<LONGLONG>(n + 1) * cb);
    spec.bSyncPoint = true;
    return spec;
}

CSampleSpec CSampleSpec::Bytes(std::vector<BYTE> bytes) {
    CSampleSpec spec;
    // Takes over the by-value argument's buffer, saving a second copy.
    spec.data = std::move(bytes);
    return spec;
}

CSampleSpec CSampleSpec::NullSample() {
    CSampleSpec spec;
    // The other fields keep their defaults, so data stays empty.
    spec.kind = Kind::NullSample;
    return spec;
}

CSampleSpec& CSampleSpec::Times(REFERENCE_TIME start, REFERENCE_TIME stop) {
    bHasStart = bHasStop = true;
    tStart = start;
    tStop = stop;
    return *this;
}

CSampleSpec& CSampleSpec::StartOnly(REFERENCE_TIME start) {
    bHasStart = true;
    bHasStop = false;
    tStart = start;
    // Zeroed so that no stop from an earlier Times lingers behind the cleared flag.
    tStop = 0;
    return *this;
}

CSampleSpec& CSampleSpec::WithoutTimes() {
    bHasStart = bHasStop = false;
    return *this;
}

CSampleSpec& CSampleSpec::MediaTimes(LONGLONG start, LONGLONG stop) {
    bHasMediaTime = true;
    tMediaStart = start;
    tMediaStop = stop;
    return *this;
}

CSampleSpec& CSampleSpec::WithoutMediaTimes() {
    // The old range stays in the fields; only bHasMediaTime says whether it counts.
    bHasMediaTime = false;
    return *this;
}

CSampleSpec& CSampleSpec::Discontinuity(bool b) {
    bDiscontinuity = b;
    return *this;
}

CSampleSpec& CSampleSpec::SyncPoint(bool b) {
    bSyncPoint = b;
    return *this;
}

CSampleSpec& CSampleSpec::Preroll(bool b) {
    bPreroll = b;
    return *this;
}

CSampleSpec& CSampleSpec::TypeChange(const CMediaType& mt) {
    mediaType = mt;
    return *this;
}

CSampleSpec& CSampleSpec::Control() {
    return StreamId(AM_STREAM_CONTROL);
}

CSampleSpec& CSampleSpec::StreamId(DWORD id) {
    dwStreamId = id;
    return *this;
}

CSampleSpec& CSampleSpec::HideSample2() {
    bHideSample2 = true;
    return *this;
}

CSampleSpec& CSampleSpec::NullDataPointer() {
    bNullDataPointer = true;
    return *this;
}

std::vector<CSampleSpec> NumberedSamples(int count, LONG cb, REFERENCE_TIME duration) {
    std::vector<CSampleSpec> samples;
    // Reserving up front avoids regrowth, but needs a count of zero or more.
    samples.reserve(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        samples.push_back(CSampleSpec::Numbered(n, cb, duration));
    }
    return samples;
}
