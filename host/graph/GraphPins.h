// Finding a filter's pins: by direction, and by the names a host knows them by.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <strmif.h>
#endif

// The pins of pFilter of direction dir, AddRef'd, in enumeration order.
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* pFilter, PIN_DIRECTION dir);

// The pin of pFilter whose name is pName, AddRef'd into *ppPin;
// VFW_E_NOT_FOUND without one. Enumerated rather than found by id, since a
// filter's FindPin may know other ids than its names.
HRESULT FindPinByName(IBaseFilter* pFilter, LPCWSTR pName, IPin** ppPin);

// The mixer's name for mixing input k: "Mixing In 00" for 0 (see
// KorvoMixingInputName in korvo/korvo_mixer.h).
std::wstring MixingPinName(size_t k);
