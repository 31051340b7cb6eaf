#include "platform/native/Registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/HResultMacros.h"
#include "platform/native/TestHooks.h"

namespace {

// Names compare by their upper-cased ASCII form, as the Windows registry
// compares them; the map keys are that form, so enumeration follows it too.
std::wstring Fold(const std::wstring& name) {
    std::wstring folded(name);
    for (wchar_t& c : folded) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return folded;
}

struct CValue {
    std::wstring name;
    DWORD dwType;
    std::vector<BYTE> data;
};

struct CNode {
    std::wstring name;
    CNode* pParent = nullptr;  // NULL for a root
    bool bPinned = false;      // a root or HKEY_CLASSES_ROOT's key: never deleted
    bool bDeleted = false;
    std::map<std::wstring, std::shared_ptr<CNode>> subkeys;  // by folded name
    std::map<std::wstring, CValue> values;                   // by folded name
};

}  // namespace

// What an HKEY other than a predefined one points to. Keeps its key alive
// after deletion so that the handle can answer ERROR_KEY_DELETED.
struct KorvoRegistryKey {
    std::shared_ptr<CNode> pNode;
    REGSAM access;
};

namespace {

std::vector<std::wstring> SplitPath(LPCWSTR path) {
    std::vector<std::wstring> parts;
    if (!path) {
        return parts;
    }
    std::wstring part;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

std::wstring ValueKey(LPCWSTR name) {
    return name ? Fold(name) : std::wstring();
}

REGSAM Granted(REGSAM samDesired) {
    if (samDesired & MAXIMUM_ALLOWED) {
        return KEY_ALL_ACCESS;
    }
    return samDesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

// The whole store. One lock guards every member and every node.
class CRegistry {
public:
    static CRegistry& Instance() {
        // Never destroyed: modules unloaded during exit may still close keys.
        static auto* s_pRegistry = new CRegistry;
        return *s_pRegistry;
    }

    std::mutex m_lock;

    // Resolves a handle under m_lock: ERROR_SUCCESS with the node and the
    // rights it grants, ERROR_INVALID_HANDLE or ERROR_KEY_DELETED.
    LONG Resolve(HKEY hKey, std::shared_ptr<CNode>* ppNode, REGSAM* pAccess) {
        std::shared_ptr<CNode> pNode;
        REGSAM access = KEY_ALL_ACCESS;
        if (hKey == HKEY_CLASSES_ROOT) {
            pNode = m_pClasses;
        } else if (hKey == HKEY_LOCAL_MACHINE) {
            pNode = m_pMachine;
        } else if (hKey == HKEY_CURRENT_USER) {
            pNode = m_pUser;
        } else if (hKey == HKEY_USERS) {
            pNode = m_pUsers;
        } else if (hKey && m_handles.count(hKey)) {
            pNode = hKey->pNode;
            access = hKey->access;
        } else {
            return ERROR_INVALID_HANDLE;
        }
        if (pNode->bDeleted) {
            return ERROR_KEY_DELETED;
        }
        *ppNode = pNode;
        if (pAccess) {
            *pAccess = access;
        }
        return ERROR_SUCCESS;
    }

    // Under m_lock: Resolve, then ERROR_ACCESS_DENIED unless the handle grants
    // every right in required.
    LONG ResolveFor(HKEY hKey, REGSAM required, std::shared_ptr<CNode>* ppNode) {
        REGSAM access = 0;
        const LONG lResult = Resolve(hKey, ppNode, &access);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        return (access & required) == required ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }

    // Under m_lock: Resolve, then the existing key at lpSubKey below it, or
    // ERROR_FILE_NOT_FOUND.
    LONG ResolvePath(HKEY hKey, LPCWSTR lpSubKey, std::shared_ptr<CNode>* ppNode) {
        const LONG lResult = Resolve(hKey, ppNode, nullptr);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        *ppNode = Find(*ppNode, SplitPath(lpSubKey));
        return *ppNode ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }

    // Under m_lock: the node at path below pNode, or NULL.
    static std::shared_ptr<CNode> Find(std::shared_ptr<CNode> pNode,
                                       const std::vector<std::wstring>& parts) {
        for (const std::wstring& part : parts) {
            auto it = pNode->subkeys.find(Fold(part));
            if (it == pNode->subkeys.end()) {
                return nullptr;
            }
            pNode = it->second;
        }
        return pNode;
    }

    // Under m_lock: a new handle, or NULL when out of memory.
    HKEY NewHandle(const std::shared_ptr<CNode>& pNode, REGSAM access) {
        auto* pKey = new (std::nothrow) KorvoRegistryKey{pNode, access};
        if (!pKey) {
            return nullptr;
        }
        const bool bInserted = CatchOutOfMemory(
            [&] {
                m_handles.insert(pKey);
                return true;
            },
            false);
        if (!bInserted) {
            delete pKey;
            return nullptr;
        }
        return pKey;
    }

    // Under m_lock: walks parts down from *ppNode, creating what is missing
    // where parentAccess allows; *ppNode ends at the last part.
    static LONG Descend(const std::vector<std::wstring>& parts, REGSAM parentAccess,
                        std::shared_ptr<CNode>* ppNode, bool* pbCreated) {
        for (const std::wstring& part : parts) {
            const std::wstring folded = Fold(part);
            const auto it = (*ppNode)->subkeys.find(folded);
            if (it != (*ppNode)->subkeys.end()) {
                *ppNode = it->second;
                continue;
            }
            if (!(parentAccess & KEY_CREATE_SUB_KEY) && !*pbCreated) {
                return ERROR_ACCESS_DENIED;
            }
            // The node is complete before it is linked in: running out of
            // memory halfway leaves no empty entry in the map.
            std::shared_ptr<CNode> pChild = std::make_shared<CNode>();
            pChild->name = part;
            pChild->pParent = ppNode->get();
            (*ppNode)->subkeys.emplace(folded, pChild);
            *pbCreated = true;
            *ppNode = pChild;
        }
        return ERROR_SUCCESS;
    }

    // Under m_lock: opens or creates the key at path below hKey.
    LONG Create(HKEY hKey, LPCWSTR lpSubKey, REGSAM access, PHKEY phkResult,
                LPDWORD lpdwDisposition) {
        std::shared_ptr<CNode> pNode;
        REGSAM parentAccess = 0;
        LONG lResult = Resolve(hKey, &pNode, &parentAccess);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        lResult = InjectedWriteFailure();
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        const std::vector<std::wstring> parts = SplitPath(lpSubKey);
        bool bCreated = false;
        lResult = CatchOutOfMemory([&] { return Descend(parts, parentAccess, &pNode, &bCreated); },
                                   LONG{ERROR_OUTOFMEMORY});
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        const HKEY hNew = NewHandle(pNode, access);
        if (!hNew) {
            return ERROR_OUTOFMEMORY;
        }
        *phkResult = hNew;
        if (lpdwDisposition) {
            *lpdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        return ERROR_SUCCESS;
    }

    static LONG SetValue(CNode& node, LPCWSTR lpValueName, DWORD dwType, const BYTE* pb, DWORD cb) {
        return CatchOutOfMemory(
            [&]() -> LONG {
                CValue value{lpValueName ? lpValueName : L"", dwType,
                             std::vector<BYTE>(pb, pb + cb)};
                node.values[ValueKey(lpValueName)] = std::move(value);
                return ERROR_SUCCESS;
            },
            LONG{ERROR_OUTOFMEMORY});
    }

    // Under m_lock: counts one write and answers the failure injected for it.
    LONG InjectedWriteFailure() {
        if (m_cWritesToFailure == 0) {
            return ERROR_SUCCESS;
        }
        if (--m_cWritesToFailure == 0) {
            return m_lFailure;
        }
        return ERROR_SUCCESS;
    }

    // The folded full path of a node ("HKEY_LOCAL_MACHINE\SOFTWARE\...").
    static std::wstring CanonicalPath(const CNode* pNode) {
        std::wstring path = Fold(pNode->name);
        for (const CNode* p = pNode->pParent; p; p = p->pParent) {
            path = Fold(p->name) + L"\\" + path;
        }
        return path;
    }

    static void MarkDeleted(CNode& node) {
        node.bDeleted = true;
        node.values.clear();
        for (auto& entry : node.subkeys) {
            MarkDeleted(*entry.second);
        }
        node.subkeys.clear();
    }

    // Under m_lock: empties the store and the test marks.
    void Reset() {
        for (const std::shared_ptr<CNode>& pRoot : {m_pMachine, m_pUser, m_pUsers}) {
            if (pRoot) {
                MarkDeleted(*pRoot);
            }
        }
        m_pMachine = MakeRoot(L"HKEY_LOCAL_MACHINE");
        m_pUser = MakeRoot(L"HKEY_CURRENT_USER");
        m_pUsers = MakeRoot(L"HKEY_USERS");
        auto pSoftware = std::make_shared<CNode>();
        pSoftware->name = L"SOFTWARE";
        pSoftware->pParent = m_pMachine.get();
        pSoftware->bPinned = true;
        m_pMachine->subkeys[Fold(pSoftware->name)] = pSoftware;
        m_pClasses = std::make_shared<CNode>();
        m_pClasses->name = L"Classes";
        m_pClasses->pParent = pSoftware.get();
        m_pClasses->bPinned = true;
        pSoftware->subkeys[Fold(m_pClasses->name)] = m_pClasses;
        m_undeletable.clear();
        m_cWritesToFailure = 0;
        m_lFailure = ERROR_SUCCESS;
    }

    std::set<HKEY> m_handles;  // every open non-predefined handle
    std::shared_ptr<CNode> m_pMachine;
    std::shared_ptr<CNode> m_pUser;
    std::shared_ptr<CNode> m_pUsers;
    std::shared_ptr<CNode> m_pClasses;     // HKEY_LOCAL_MACHINE\SOFTWARE\Classes
    std::set<std::wstring> m_undeletable;  // canonical paths
    DWORD m_cWritesToFailure = 0;          // 0: no failure pending
    LONG m_lFailure = ERROR_SUCCESS;

private:
    CRegistry() { Reset(); }

    static std::shared_ptr<CNode> MakeRoot(const wchar_t* name) {
        auto pRoot = std::make_shared<CNode>();
        pRoot->name = name;
        pRoot->bPinned = true;
        return pRoot;
    }
};

// Runs call(registry) under the store's lock. The store's containers
// allocate; like the Win32 functions they stand for, the API answers
// ERROR_OUTOFMEMORY rather than throw.
template <class Call>
LONG Locked(Call call) {
    return CatchOutOfMemory(
        [&]() -> LONG {
            CRegistry& registry = CRegistry::Instance();
            std::lock_guard<std::mutex> lock(registry.m_lock);
            return call(registry);
        },
        LONG{ERROR_OUTOFMEMORY});
}

}  // namespace

LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, phkResult, nullptr);
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    return Locked([&](CRegistry& registry) -> LONG {
        return registry.Create(hKey, lpSubKey, Granted(samDesired), phkResult, lpdwDisposition);
    });
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pNode;
        const LONG lResult = registry.ResolvePath(hKey, lpSubKey, &pNode);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        const HKEY hNew = registry.NewHandle(pNode, Granted(samDesired));
        if (!hNew) {
            return ERROR_OUTOFMEMORY;
        }
        *phkResult = hNew;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD) {
    if (dwType != REG_SZ || !lpData) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pParent;
        REGSAM access = 0;
        LONG lResult = registry.Resolve(hKey, &pParent, &access);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        const std::vector<std::wstring> parts = SplitPath(lpSubKey);
        if (parts.empty() && !(access & KEY_SET_VALUE)) {
            return ERROR_ACCESS_DENIED;
        }
        // One write: the key it may create and the value count as one.
        HKEY hSub = nullptr;
        lResult = registry.Create(hKey, lpSubKey, KEY_SET_VALUE, &hSub, nullptr);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        const DWORD cb = static_cast<DWORD>((std::wcslen(lpData) + 1) * sizeof(WCHAR));
        lResult = CRegistry::SetValue(*hSub->pNode, nullptr, REG_SZ,
                                      reinterpret_cast<const BYTE*>(lpData), cb);
        registry.m_handles.erase(hSub);
        delete hSub;
        return lResult;
    });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    if (!lpData && cbData != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pNode;
        LONG lResult = registry.ResolveFor(hKey, KEY_SET_VALUE, &pNode);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        lResult = registry.InjectedWriteFailure();
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        return CRegistry::SetValue(*pNode, lpValueName, dwType, lpData, cbData);
    });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pNode;
        const LONG lResult = registry.ResolveFor(hKey, KEY_QUERY_VALUE, &pNode);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        auto it = pNode->values.find(ValueKey(lpValueName));
        if (it == pNode->values.end()) {
            return ERROR_FILE_NOT_FOUND;
        }
        const CValue& value = it->second;
        const DWORD cb = static_cast<DWORD>(value.data.size());
        if (lpType) {
            *lpType = value.dwType;
        }
        if (!lpcbData) {
            return ERROR_SUCCESS;
        }
        if (lpData) {
            if (*lpcbData < cb) {
                *lpcbData = cb;
                return ERROR_MORE_DATA;
            }
            if (cb) {
                std::memcpy(lpData, value.data.data(), cb);
            }
        }
        *lpcbData = cb;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pNode;
        const LONG lResult = registry.ResolveFor(hKey, KEY_ENUMERATE_SUB_KEYS, &pNode);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        if (dwIndex >= pNode->subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        auto it = pNode->subkeys.begin();
        std::advance(it, dwIndex);
        const std::wstring& name = it->second->name;
        if (*lpcchName <= name.size()) {
            return ERROR_MORE_DATA;
        }
        std::wmemcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = static_cast<DWORD>(name.size());
        if (lpClass && lpcchClass && *lpcchClass > 0) {
            lpClass[0] = 0;
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime) {
            *lpftLastWriteTime = FILETIME{0, 0};
        }
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pNode;
        const LONG lResult = registry.ResolvePath(hKey, lpSubKey, &pNode);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        if (pNode->bPinned || !pNode->subkeys.empty() ||
            registry.m_undeletable.count(CRegistry::CanonicalPath(pNode.get()))) {
            return ERROR_ACCESS_DENIED;
        }
        // Folding allocates: done before anything changes.
        const std::wstring folded = Fold(pNode->name);
        CNode* pParent = pNode->pParent;
        pNode->pParent = nullptr;
        CRegistry::MarkDeleted(*pNode);
        pParent->subkeys.erase(folded);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return Locked([&](CRegistry& registry) -> LONG {
        std::shared_ptr<CNode> pNode;
        const LONG lResult = registry.ResolveFor(hKey, KEY_SET_VALUE, &pNode);
        if (lResult != ERROR_SUCCESS) {
            return lResult;
        }
        return pNode->values.erase(ValueKey(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER ||
        hKey == HKEY_USERS) {
        return ERROR_SUCCESS;
    }
    CRegistry& registry = CRegistry::Instance();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    if (!hKey || !registry.m_handles.erase(hKey)) {
        return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

void KorvoTestFailRegistryWrite(DWORD nth, LONG lError) {
    CRegistry& registry = CRegistry::Instance();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    registry.m_cWritesToFailure = nth;
    registry.m_lFailure = lError;
}

void KorvoTestSetUndeletableKey(HKEY hKey, LPCWSTR lpSubKey, bool bUndeletable) {
    CRegistry& registry = CRegistry::Instance();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    std::shared_ptr<CNode> pNode;
    if (registry.Resolve(hKey, &pNode, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::wstring path = CRegistry::CanonicalPath(pNode.get());
    for (const std::wstring& part : SplitPath(lpSubKey)) {
        path += L"\\" + Fold(part);
    }
    if (bUndeletable) {
        registry.m_undeletable.insert(path);
    } else {
        registry.m_undeletable.erase(path);
    }
}

void KorvoTestResetRegistry() {
    CRegistry& registry = CRegistry::Instance();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    registry.Reset();
}
