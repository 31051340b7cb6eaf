// The portable COM, Win32 and DirectShow layer: our own declarations of the
// names the tree uses, binary-compatible with the Windows ones (record
// layouts, vtable orders, identifier and result values), and the small
// runtime behind them in the korvo_platform shared library.
#pragma once

// The C library parts that windows.h brings in on Windows, so that code
// calling memcpy, wcslen or malloc compiles the same on both sides.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/native/Types.h"
#include "platform/native/Guid.h"
#include "platform/native/HResult.h"
#include "platform/native/VfwErrors.h"
#include "platform/native/Unknown.h"
#include "platform/native/Sync.h"
#include "platform/native/Timer.h"
#include "platform/native/Module.h"
#include "platform/native/Text.h"
#include "platform/native/Registry.h"
#include "platform/native/Com.h"
#include "platform/native/ClassTable.h"
#include "platform/native/WaveFormat.h"
#include "platform/native/Uuids.h"
#include "platform/native/DirectShowTypes.h"
#include "platform/native/DirectShowInterfaces.h"
#include "platform/native/EventCodes.h"
