// What a test source delivers: one CSampleDesc per sample, built fluently.
//
//   CSampleDesc::Numbered(3, 400).StartOnly(1000).Discontinuity()
//   CSampleDesc::Bytes({1, 2, 3}).WithoutTimes().Control()
//   CSampleDesc::Numbered(4, 100).HideSample2().NullDataPointer()
#pragma once

#include <optional>
#include <vector>

#include "dsbase/MediaType.h"
#include "platform/platform.h"

// The pattern of Numbered(n, cb): byte i is (n * 31 + i) & 0xFF, so that every
// sample's bytes, and so a lost, repeated or reordered sample, can be told
// apart.
std::vector<BYTE> NumberedBytes(int n, LONG cb);

struct CSampleDesc {
    enum class Kind {
        Normal,      // a sample of the source's allocator
        NullSample,  // Receive(NULL)
    };

    // Sample n of a numbered stream: NumberedBytes(n, cb), times
    // [n * duration, (n + 1) * duration), media times [n * cb, (n + 1) * cb),
    // a sync point.
    static CSampleDesc Numbered(int n, LONG cb, REFERENCE_TIME duration = 10000);
    // The given bytes, no times, no flags.
    static CSampleDesc Bytes(std::vector<BYTE> bytes);
    // Not a sample at all: the source calls Receive(NULL).
    static CSampleDesc NullSample();

    CSampleDesc& Times(REFERENCE_TIME start, REFERENCE_TIME stop);
    CSampleDesc& StartOnly(REFERENCE_TIME start);
    CSampleDesc& WithoutTimes();
    CSampleDesc& MediaTimes(LONGLONG start, LONGLONG stop);
    CSampleDesc& WithoutMediaTimes();
    CSampleDesc& Discontinuity(bool b = true);
    CSampleDesc& SyncPoint(bool b = true);
    CSampleDesc& Preroll(bool b = true);
    // The sample carries a media type change to mt.
    CSampleDesc& TypeChange(const CMediaType& mt);
    // dwStreamId AM_STREAM_CONTROL: a transform passes it on untouched.
    CSampleDesc& Control();
    CSampleDesc& StreamId(DWORD id);
    // Delivered behind a wrapper that answers no IMediaSample2, as samples of
    // older allocators do.
    CSampleDesc& HideSample2();
    // Delivered behind a wrapper whose GetPointer answers S_OK with a NULL
    // pointer (and whose properties show no buffer); everything else is the
    // allocator sample's.
    CSampleDesc& NullDataPointer();

    Kind kind = Kind::Normal;
    std::vector<BYTE> data;  // becomes the actual data length too
    bool bHasStart = false;
    bool bHasStop = false;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    bool bHasMediaTime = false;
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    bool bDiscontinuity = false;
    bool bSyncPoint = false;
    bool bPreroll = false;
    std::optional<CMediaType> mediaType;
    DWORD dwStreamId = AM_STREAM_MEDIA;
    bool bHideSample2 = false;
    bool bNullDataPointer = false;
};

// Samples 0 .. count - 1 of a numbered stream.
std::vector<CSampleDesc> NumberedSamples(int count, LONG cb, REFERENCE_TIME duration = 10000);
