// The media types of the base-class tests: distinct major types, each with a
// small format block.
#pragma once

#include "dsbase/MediaType.h"
#include "platform/platform.h"

namespace dsbase_test {

inline const GUID kMajorA = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kMajorB = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kMajorC = {0x1a2b3c4d, 0x0003, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kSubtype = {0x1a2b3c4d, 0x0010, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline const GUID kFormat = {0x1a2b3c4d, 0x0020, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

inline CMediaType MakeType(const GUID& major, BYTE formatByte = 0x11) {
    CMediaType mt(&major);
    mt.SetSubtype(&kSubtype);
    mt.SetFormatType(&kFormat);
    const BYTE format[4] = {formatByte, 2, 3, 4};
    mt.SetFormat(format, sizeof(format));
    return mt;
}

}  // namespace dsbase_test
