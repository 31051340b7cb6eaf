// The module's entry. Everything happens in DllEntryPoint; DllMain only hands
// the loader's call on.
#include "dsbase/module/DllEntry.h"

EXTERN_C BOOL WINAPI DllMain(HANDLE hModule, DWORD dwReason, LPVOID lpReserved) {
    return DllEntryPoint(static_cast<HINSTANCE>(hModule), dwReason, lpReserved);
}

#if !defined(_WIN32)
// No loader calls DllMain for a shared object: its constructor and destructor
// stand in for process attach and detach, with the handle the platform's
// module functions know the object by.
namespace {

__attribute__((constructor)) void KorvoModuleAttach() {
    const HMODULE hModule = KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(&DllMain));
    DllMain(hModule, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void KorvoModuleDetach() {
    DllMain(g_hInst, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
#endif
