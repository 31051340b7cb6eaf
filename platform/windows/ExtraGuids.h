// Class identifiers of Windows filters that the toolchain's headers lack,
// for the tests that build graphs with them under Wine.
#pragma once

#include "platform/windows/WindowsPlatform.h"

// Null Renderer {C1F400A4-3F08-11D3-9F0B-006008039E37}
inline const CLSID CLSID_NullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// Sample Grabber {C1F400A0-3F08-11D3-9F0B-006008039E37}
inline const CLSID CLSID_SampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// WAVE Parser {D51BD5A1-7548-11CF-A520-0080C77EF58A}
inline const CLSID CLSID_WAVEParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
