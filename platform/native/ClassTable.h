// Built-in COM classes: classes that a library of the process provides
// without being registered as an in-process server (the memory allocator,
// the filter mapper). Their libraries register them at run time, before the
// first CoCreateInstance that needs them; any thread may register.
#pragma once

#include "platform/native/Guid.h"
#include "platform/native/Unknown.h"

// Creates an object of the class, aggregated in pUnkOuter when that is not
// NULL, and answers its riid interface in *ppv with one reference, or NULL
// and the failure.
using PFN_KORVO_CREATE_INSTANCE = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// S_OK; a later registration of the same class replaces the earlier one.
// E_POINTER for a NULL function.
HRESULT KorvoRegisterBuiltinClass(REFCLSID rclsid, PFN_KORVO_CREATE_INSTANCE pfnCreate);
// S_OK when the class was registered, S_FALSE when it was not. Objects made
// before stay valid.
HRESULT KorvoUnregisterBuiltinClass(REFCLSID rclsid);
