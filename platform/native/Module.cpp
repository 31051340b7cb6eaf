#include "platform/native/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/native/HResult.h"
#include "platform/native/TextCodec.h"

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

// The address at which an object's first loadable segment is mapped: what
// dladdr reports as dli_fbase.
struct CMappedBase {
    ElfW(Addr) base = 0;
    bool found = false;
};

int FindExecutableBase(struct dl_phdr_info* info, size_t, void* data) {
    auto* result = static_cast<CMappedBase*>(data);
    ElfW(Addr) lowest = 0;
    bool any = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (!any || ph.p_vaddr < lowest)) {
            lowest = ph.p_vaddr;
            any = true;
        }
    }
    if (any) {
        const ElfW(Addr) page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
        result->base = (info->dlpi_addr + lowest) & ~(page - 1);
        result->found = true;
    }
    return 1;  // the first object reported is the executable
}

HMODULE ExecutableHandle() {
    CMappedBase result;
    dl_iterate_phdr(FindExecutableBase, &result);
    return result.found ? reinterpret_cast<HMODULE>(result.base) : nullptr;
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t cb = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (cb <= 0) {
        return std::string();
    }
    return std::string(path, static_cast<size_t>(cb));
}

// The path of the object whose handle hModule is; empty when none is.
std::string ModulePath(HMODULE hModule) {
    const HMODULE hExe = ExecutableHandle();
    if (!hModule || hModule == hExe) {
        return ExecutablePath();
    }
    Dl_info info{};
    if (!dladdr(hModule, &info) || info.dli_fbase != hModule || !info.dli_fname ||
        !info.dli_fname[0]) {
        return std::string();
    }
    if (info.dli_fname[0] == '/') {
        return info.dli_fname;
    }
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : info.dli_fname;
}

// Windows rules for a module path copied into a caller's buffer.
template <typename Char, typename Text>
DWORD CopyPath(const Text& path, Char* out, DWORD nSize) {
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (nSize == 0 || !out) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        for (DWORD i = 0; i + 1 < nSize; ++i) {
            out[i] = path[i];
        }
        out[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    for (size_t i = 0; i < path.size(); ++i) {
        out[i] = path[i];
    }
    out[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

// dlopen's own handle for a loaded object, with one more reference on it.
void* OpenLoaded(HMODULE hModule) {
    if (!hModule || hModule == ExecutableHandle()) {
        return dlopen(nullptr, RTLD_NOW);
    }
    Dl_info info{};
    if (!dladdr(hModule, &info) || info.dli_fbase != hModule || !info.dli_fname) {
        return nullptr;
    }
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

HMODULE HandleOfDlopen(void* hLib) {
    struct link_map* map = nullptr;
    if (dlinfo(hLib, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        return nullptr;
    }
    return KorvoModuleHandleFromAddress(map->l_ld);
}

}  // namespace

DWORD GetLastError() {
    return t_dwLastError;
}

void SetLastError(DWORD dwErrCode) {
    t_dwLastError = dwErrCode;
}

HMODULE KorvoModuleHandleFromAddress(const void* pAddress) {
    Dl_info info{};
    if (!pAddress || !dladdr(pAddress, &info)) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return CopyPath(ModulePath(hModule), lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    const std::string path = ModulePath(hModule);
    return CopyPath(korvo::platform::WideFromUtf8(path.data(), path.size()), lpFilename, nSize);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (!lpModuleName) {
        return ExecutableHandle();
    }
    struct CSearch {
        std::string name;
        HMODULE hFound = nullptr;
    } search;
    search.name = korvo::platform::Utf8FromWide(lpModuleName, std::wcslen(lpModuleName));
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<CSearch*>(data);
            const char* path = info->dlpi_name;
            if (!path || !path[0]) {
                return 0;
            }
            const char* slash = std::strrchr(path, '/');
            const char* base = slash ? slash + 1 : path;
            if (strcasecmp(base, s->name.c_str()) != 0 && strcasecmp(path, s->name.c_str()) != 0) {
                return 0;
            }
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
                    s->hFound = KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(
                        info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.hFound) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return search.hFound;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* hLib = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (!hLib) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const HMODULE hModule = HandleOfDlopen(hLib);
    if (!hModule) {
        dlclose(hLib);
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return hModule;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path =
        korvo::platform::Utf8FromWide(lpLibFileName, std::wcslen(lpLibFileName));
    return LoadLibraryA(path.c_str());
}

BOOL FreeLibrary(HMODULE hLibModule) {
    void* hLib = OpenLoaded(hLibModule);
    if (!hLib) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Once for the reference OpenLoaded just took, once for LoadLibrary's.
    dlclose(hLib);
    dlclose(hLib);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    void* hLib = OpenLoaded(hModule);
    if (!hLib) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* pSymbol = lpProcName ? dlsym(hLib, lpProcName) : nullptr;
    dlclose(hLib);
    if (!pSymbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(pSymbol);
}

BOOL DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}
