// The header shapes that other tools write around the same samples: the
// extensible header of recorders, sox and FFmpeg, the placeholder sizes that a
// writer leaves when its output is a pipe, cut files, trailing junk, and the
// metadata chunks around the data. Each shape carries what a reader must find
// in it, so that a reader test and an end-to-end mix share one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/WavBytes.h"

namespace wavbytes {

struct RealWorldWav {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t cbData = 0;     // sample bytes a reader finds: data's first cbData bytes
    size_t cbDropped = 0;  // bytes of a partial last frame that it leaves out
    bool bDataToEnd = false;
    uint32_t dwChannelMask = 0;  // what the header declares, 0 for none
    uint16_t wValidBits = 0;
};

// FFmpeg's LIST chunk: an INFO list with the muxer's name and version.
inline std::vector<uint8_t> FfmpegInfoList() {
    std::vector<uint8_t> info = {'I', 'N', 'F', 'O'};
    const std::string software("Lavf59.27.100");
    std::vector<uint8_t> text(software.begin(), software.end());
    text.push_back(0);
    PutChunk(info, "ISFT", text);
    return info;
}

// data: whole frames of channels x bits. mask: the speaker mask to declare
// where the shape declares one.
inline std::vector<RealWorldWav> RealWorldShapes(uint16_t channels, uint32_t rate, uint16_t bits,
                                                 uint32_t mask, const std::vector<uint8_t>& data) {
    const uint16_t cbFrame = static_cast<uint16_t>(channels * bits / 8);
    const std::vector<uint8_t> plainFmt = FmtBody(1, channels, rate, bits);
    const std::vector<uint8_t> extensibleFmt = ExtensibleFmtBody(channels, rate, bits, bits, mask);
    // The fmt chunk FFmpeg picks: extensible beyond two channels or 16 bits.
    const bool bFfmpegExtensible = channels > 2 || bits > 16;
    const std::vector<uint8_t>& ffmpegFmt = bFfmpegExtensible ? extensibleFmt : plainFmt;
    const uint32_t ffmpegMask = bFfmpegExtensible ? mask : 0;
    const uint16_t ffmpegValid = bFfmpegExtensible ? bits : 0;
    std::vector<RealWorldWav> shapes;
    auto add = [&](const std::string& name, std::vector<uint8_t> bytes, uint32_t dwMask,
                   uint16_t wValid) {
        RealWorldWav w;
        w.name = name;
        w.bytes = std::move(bytes);
        w.cbData = data.size();
        w.dwChannelMask = dwMask;
        w.wValidBits = wValid;
        shapes.push_back(w);
        return &shapes.back();
    };
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", extensibleFmt);
        PutChunk(c, "data", data);
        add("extensible", Riff(c), mask, bits);
    }
    if (bits > 8) {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", ExtensibleFmtBody(channels, rate, bits, bits - 4, mask));
        PutChunk(c, "data", data);
        add("extensible, 4 bits of the container unused", Riff(c), mask, bits - 4);
    }
    {
        // ffmpeg -i in.wav -f wav - | cat > out.wav: no seek back, so both
        // sizes keep their placeholder.
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", ffmpegFmt);
        PutChunk(c, "LIST", FfmpegInfoList());
        PutChunk(c, "data", data, /*bPad=*/false);
        std::vector<uint8_t> file = Riff(c);
        Patch32(file, 4, 0xFFFFFFFFu);
        Patch32(file, file.size() - data.size() - 4, 0xFFFFFFFFu);
        add("FFmpeg to a pipe", file, ffmpegMask, ffmpegValid)->bDataToEnd = true;
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", plainFmt);
        PutChunk(c, "data", data);
        std::vector<uint8_t> file = Riff(c);
        Patch32(file, 4, 0xFFFFFFFFu);
        add("placeholder RIFF size, exact data size", file, 0, 0);
    }
    if (cbFrame > 1) {
        // A file cut in its last frame: both sizes still count the frames
        // that were cut away.
        std::vector<uint8_t> body = data;
        body.insert(body.end(), cbFrame - 1, uint8_t{0x5A});
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", extensibleFmt);
        PutChunk(c, "data", body, /*bPad=*/false);
        std::vector<uint8_t> file = Riff(c);
        const uint32_t cbLost = 10u * cbFrame + 1;
        Patch32(file, 4, static_cast<uint32_t>(file.size() - 8 + cbLost));
        Patch32(file, file.size() - body.size() - 4, static_cast<uint32_t>(body.size() + cbLost));
        RealWorldWav* w = add("cut in its last frame", file, mask, bits);
        w->bDataToEnd = true;
        w->cbDropped = cbFrame - 1u;
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", plainFmt);
        PutChunk(c, "data", data);
        c.insert(c.end(), {0x00, 0x17, 0x2A});
        add("three junk bytes inside the RIFF after the data", Riff(c), 0, 0);
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", plainFmt);
        PutChunk(c, "data", data);
        c.insert(c.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02});
        add("junk after the data that reads as a huge chunk", Riff(c), 0, 0);
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "LIST", FfmpegInfoList());
        PutChunk(c, "fmt ", extensibleFmt);
        PutChunk(c, "fact", {0x10, 0x00, 0x00, 0x00});
        PutChunk(c, "cue ", {0, 0, 0, 0});
        PutChunk(c, "data", data);
        PutChunk(c, "cue ", {1,   0,   0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 'd', 'a',
                             't', 'a', 0, 0, 0,   0,   0,   0,   0, 0, 0, 0, 0,   0});
        PutChunk(c, "LIST", {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 5, 0, 0, 0, 1, 0, 0, 0, 'x'});
        add("LIST, fact and cue chunks before and after the data", Riff(c), mask, bits);
    }
    {
        std::vector<uint8_t> file;
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", plainFmt);
        PutChunk(c, "data", data);
        file = Riff(c);
        file.insert(file.end(), {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
        add("an ID3 tag after the RIFF", file, 0, 0);
    }
    return shapes;
}

}  // namespace wavbytes
