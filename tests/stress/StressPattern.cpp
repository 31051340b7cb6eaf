/*
 * Generates and verifies the self-describing bytes of the stress streams. The fill functions write
 * an identity header and then a pattern derived from it; DecodeMix recovers the sequence number
 * from the header and recomputes the rest. Markers take the reverse route, carrying that number
 * into an output sample. Everything is stateless, so writer and checker may run on different
 * threads.
 */
#include "StressPattern.h"

#include <cstring>

namespace {

// Since 11 is odd, two sequence numbers differing modulo 256 disagree at every pattern position,
// which exposes a torn buffer.
BYTE MixPatternByte(int input, uint32_t seq, LONG i) {
    return static_cast<BYTE>(
        (static_cast<uint32_t>(input) * 37u + seq * 11u + static_cast<uint32_t>(i) * 5u) & 0xFFu);
}

BYTE MainPatternByte(uint32_t seq, LONG i) {
    return static_cast<BYTE>((seq * 13u + static_cast<uint32_t>(i) * 3u + 1u) & 0xFFu);
}

void PutSeq(uint32_t seq, BYTE* pb) {
    for (int i = 0; i < 4; ++i) {
        pb[i] = static_cast<BYTE>(seq >> (8 * i));
    }
}

uint32_t GetSeq(const BYTE* pb) {
    uint32_t seq = 0;
    for (int i = 0; i < 4; ++i) {
        // Widened before the shift, since a byte of 0x80 or more moved up 24 bits would overflow
        // int.
        seq |= static_cast<uint32_t>(pb[i]) << (8 * i);
    }
    return seq;
}

constexpr BYTE kMainMarker = 0xC3;

}  // namespace

LONG MixLength(int input, uint32_t seq) {
    // The cast precedes the subtraction so that remainder 0 gives -4 instead of wrapping; input 0
    // cycles through 28, 32 and 36 bytes.
    return 32 + 4 * input + (static_cast<LONG>(seq % 3) - 1) * 4;
}

LONG MixBufferSize(int input) {
    return 32 + 4 * input + 4;
}

void FillMix(int input, uint32_t seq, BYTE* pb) {
    const LONG cb = MixLength(input, seq);
    pb[0] = static_cast<BYTE>(input);
    PutSeq(seq, pb + 1);
    for (LONG i = 5; i < cb; ++i) {
        pb[i] = MixPatternByte(input, seq, i);
    }
}

bool DecodeMix(int input, const BYTE* pb, LONG cb, uint32_t* pSeq) {
    if (!pb || cb < 5 || pb[0] != static_cast<BYTE>(input)) {
        return false;
    }
    const uint32_t seq = GetSeq(pb + 1);
    const LONG cbData = MixLength(input, seq);
    for (LONG i = 5; i < cb; ++i) {
        // With input 0 and seq 3 in a 32-byte slot, bytes 28 to 31 must be zero.
        const BYTE expected = i < cbData ? MixPatternByte(input, seq, i) : 0;
        if (pb[i] != expected) {
            return false;
        }
    }
    *pSeq = seq;
    return true;
}

LONG MainLength(uint32_t seq) {
    return 80 + 4 * static_cast<LONG>(seq % 8);
}

void FillMain(uint32_t seq, BYTE* pb) {
    const LONG cb = MainLength(seq);
    pb[0] = kMainMarker;
    PutSeq(seq, pb + 1);
    for (LONG i = 5; i < cb; ++i) {
        pb[i] = MainPatternByte(seq, i);
    }
}

std::vector<BYTE> MainBytes(uint32_t seq) {
    std::vector<BYTE> bytes(static_cast<size_t>(MainLength(seq)));
    FillMain(seq, bytes.data());
    return bytes;
}

REFERENCE_TIME MainStart(uint32_t seq) {
    return static_cast<REFERENCE_TIME>(seq) * kMainDuration;
}

LONGLONG MainMediaStart(uint32_t seq) {
    // Widened first: a 32-bit product would wrap from seq 4294968 on.
    return static_cast<LONGLONG>(seq) * 1000;
}

void WriteMarker(BYTE tag, int input, uint32_t seq, BYTE* pbOutput) {
    BYTE* const pb = pbOutput + kMarkerBytes * input;
    pb[0] = tag;
    pb[1] = static_cast<BYTE>(input);
    PutSeq(seq, pb + 2);
    pb[6] = 0x5A;
    pb[7] = 0xA5;
}

bool ReadMarker(const BYTE* pb, int input, BYTE* pTag, uint32_t* pSeq) {
    const BYTE* const p = pb + kMarkerBytes * input;
    // Tag 0 is refused, so a cleared block never reads as a marker.
    if (p[0] == 0 || p[1] != static_cast<BYTE>(input) || p[6] != 0x5A || p[7] != 0xA5) {
        return false;
    }
    *pTag = p[0];
    *pSeq = GetSeq(p + 2);
    return true;
}
