// The bytes of the stress streams. Every buffer says which stream and which
// sequence number it is, and every byte of it is a function of both, so a
// buffer that was lost, repeated, reordered, torn or overwritten shows as
// such wherever it is looked at: in MixBuffer, in a pending slot, or in an
// output sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr int kStressInputs = 9;
// One main sample lasts this long (100 ns units); times and media times of
// main sample n follow from n alone.
constexpr REFERENCE_TIME kMainDuration = 10000;
// Every 16th main sample carries its (unchanged) type, which its output
// sample must carry too.
constexpr uint32_t kMainTypeEvery = 16;

// Mixing stream `input`, sample `seq`: byte 0 the input, bytes 1-4 seq (little
// endian), the rest a pattern of both. Lengths vary around a per-input base,
// so that the slot (sized by the first queued sample) cuts some samples and
// pads others.
LONG MixLength(int input, uint32_t seq);
LONG MixBufferSize(int input);                    // the largest MixLength of that input
void FillMix(int input, uint32_t seq, BYTE* pb);  // MixLength bytes
// Reads a buffer of cb bytes (a slot, so cut or zero-padded) back: TRUE with
// *pSeq when it is exactly sample seq of input, cut or padded to cb.
bool DecodeMix(int input, const BYTE* pb, LONG cb, uint32_t* pSeq);

// Main sample seq: marker byte 0xC3, seq in bytes 1-4, a pattern after.
LONG MainLength(uint32_t seq);
constexpr LONG kMainBufferSize = 112;  // the largest MainLength
void FillMain(uint32_t seq, BYTE* pb);
std::vector<BYTE> MainBytes(uint32_t seq);
REFERENCE_TIME MainStart(uint32_t seq);
LONGLONG MainMediaStart(uint32_t seq);

// What a checking callback writes into the output for mixing input i: 8
// bytes at 8 * i: its tag, i, the seq handed over (4 bytes), 0x5A, 0xA5.
constexpr LONG kMarkerBytes = 8;
void WriteMarker(BYTE tag, int input, uint32_t seq, BYTE* pbOutput);
bool ReadMarker(const BYTE* pb, int input, BYTE* pTag, uint32_t* pSeq);
