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

// S_OK; the latest registration of a class answers for it (registering a
// function again makes it the latest). E_POINTER for a NULL function.
HRESULT KorvoRegisterBuiltinClass(REFCLSID rclsid, PFN_KORVO_CREATE_INSTANCE pfnCreate);
// Takes out the registration of pfnCreate for the class, so that the one
// made before it answers again: how a library that is unloaded takes its
// code out of the table while another library's registration stays. S_OK
// when it was registered, S_FALSE when not.
HRESULT KorvoRevokeBuiltinClass(REFCLSID rclsid, PFN_KORVO_CREATE_INSTANCE pfnCreate);
// Takes out every registration of the class: S_OK when there was one,
// S_FALSE when not. Objects made before stay valid.
HRESULT KorvoUnregisterBuiltinClass(REFCLSID rclsid);
