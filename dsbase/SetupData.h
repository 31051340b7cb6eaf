// Filter setup records: the constant data a module hands to the filter mapper
// when it registers its filters. The media-type and pin records have the
// mapper's own layouts (REGPINTYPES, REGFILTERPINS), so a pin array can go to
// IFilterMapper2::RegisterFilter unchanged.
#pragma once

#include "platform/platform.h"

// The native platform layer declares these records with its DirectShow types;
// the Windows headers do not have them.
#if defined(_WIN32)

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;

typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

#endif
