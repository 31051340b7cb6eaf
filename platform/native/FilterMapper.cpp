/*
 * Implements the DirectShow filter mapper in memory: registrations go into one process-wide store
 * instead of the registry. Both COM interfaces end in the same store, whose records are keyed by
 * category and instance name. The calls that register something or remove a filter share one path:
 * take StoreLock(), let a queued failure replace the work, otherwise change the store, then log
 * the result. Mapper objects hold no registrations, so releasing one loses nothing. The functions
 * at the end let tests read or reset the store, queue failures and choose which mapper classes can
 * be created.
 */
#include "platform/native/FilterMapper.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/HResultMacros.h"
#include "platform/native/ClassTable.h"
#include "platform/native/Com.h"
#include "platform/native/Uuids.h"
#include "platform/native/VfwErrors.h"

namespace {

// Equals 0x80070002. Removal calls report a missing entry with this, while adding a pin or type to
// a missing filter gives VFW_E_NOT_FOUND.
constexpr HRESULT kHrNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// One queued result for one kind of call; it is used up by the first matching call.
struct CPendingFailure {
    KorvoMapperCall call;
    HRESULT hr;
};

// The store, its call log and pending failures, all guarded by StoreLock().
// Never destroyed, so that a module unloaded during process exit can still
// reach it.
struct CStore {
    std::vector<KorvoMapperFilter> filters;
    std::vector<KorvoMapperCallRecord> calls;
    std::vector<CPendingFailure> failures;
};

// The mutex is not recursive, so a helper marked as needing the lock must not take it again.
// Creating it on first use makes it available even to code that runs while the library loads.
std::mutex& StoreLock() {
    static auto* s_pLock = new std::mutex;
    return *s_pLock;
}

CStore& Store() {
    static auto* s_pStore = new CStore;
    return *s_pStore;
}

std::wstring Text(LPCWSTR psz) {
    return psz ? std::wstring(psz) : std::wstring();
}

std::wstring GuidText(REFGUID guid) {
    // The text form has 32 hex digits, 4 hyphens and 2 braces, 38 characters, plus the terminator:
    // 39.
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// Takes a pending failure of this kind, if there is one. Caller holds StoreLock().
bool TakeFailure(KorvoMapperCall call, HRESULT* phr) {
    std::vector<CPendingFailure>& failures = Store().failures;
    // The search starts at the oldest entry, so failures of one kind come out in the order they
    // were queued. With E_FAIL and then E_OUTOFMEMORY queued for RegisterPin, the first call
    // returns E_FAIL, the second E_OUTOFMEMORY and the third does its normal work.
    const auto it = std::find_if(failures.begin(), failures.end(),
                                 [call](const CPendingFailure& f) { return f.call == call; });
    if (it == failures.end()) {
        return false;
    }
    *phr = it->hr;
    // The result is copied out first because erasing invalidates the iterator.
    failures.erase(it);
    return true;
}

// Caller holds StoreLock().
HRESULT Log(KorvoMapperCall call, int iVersion, REFCLSID clsid, const std::wstring& name,
            HRESULT hr) {
    // Failed calls are logged as well. Handing hr back lets a caller log and return in one
    // statement.
    Store().calls.push_back(KorvoMapperCallRecord{call, iVersion, clsid, name, hr});
    return hr;
}

// Caller holds StoreLock().
std::vector<KorvoMapperFilter>::iterator Find(REFCLSID category, const std::wstring& instance) {
    // The key is the category with the instance name, not the filter's CLSID, so one filter can
    // have several records. The iterator is good only while the lock is held and the vector is
    // unchanged.
    std::vector<KorvoMapperFilter>& filters = Store().filters;
    return std::find_if(filters.begin(), filters.end(), [&](const KorvoMapperFilter& f) {
        return f.clsCategory == category && f.strInstance == instance;
    });
}

// Caller holds StoreLock().
void Put(KorvoMapperFilter filter) {
    // An existing record is replaced whole, pins included, and keeps its place in the list.
    const auto it = Find(filter.clsCategory, filter.strInstance);
    if (it != Store().filters.end()) {
        *it = std::move(filter);
    } else {
        Store().filters.push_back(std::move(filter));
    }
}

std::vector<KorvoMapperPinType> CopyTypes(UINT nTypes, const REGPINTYPES* pTypes) {
    std::vector<KorvoMapperPinType> types;
    // A null array yields an empty list whatever the count says, and a null type pointer becomes
    // GUID_NULL. The GUIDs are copied by value, so the caller's setup data need not outlive the
    // call.
    for (UINT i = 0; pTypes && i < nTypes; ++i) {
        types.push_back(
            KorvoMapperPinType{pTypes[i].clsMajorType ? *pTypes[i].clsMajorType : GUID_NULL,
                               pTypes[i].clsMinorType ? *pTypes[i].clsMinorType : GUID_NULL});
    }
    return types;
}

HRESULT CopyPins(const REGFILTER2& rf2, std::vector<KorvoMapperPin>* pPins) {
    // The version decides which half of the union may be read; the two pin arrays have different
    // element layouts.
    if (rf2.dwVersion == 1) {
        // A null array is accepted when the count is zero, which registers a filter without pins.
        if (rf2.cPins && !rf2.rgPins) {
            return E_POINTER;
        }
        for (ULONG i = 0; i < rf2.cPins; ++i) {
            const REGFILTERPINS& pin = rf2.rgPins[i];
            pPins->push_back(KorvoMapperPin{
                Text(pin.strName), pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL,
                Text(pin.strConnectsToPin), CopyTypes(pin.nMediaTypes, pin.lpMediaType)});
        }
        return S_OK;
    }
    if (rf2.dwVersion == 2) {
        if (rf2.cPins2 && !rf2.rgPins2) {
            return E_POINTER;
        }
        for (ULONG i = 0; i < rf2.cPins2; ++i) {
            const REGFILTERPINS2& pin = rf2.rgPins2[i];
            // Version 2 pins carry no name or connection target, so those fields stay empty. The
            // flag bits are spread over separate BOOLs: dwFlags 0x9 is 0x1 | 0x8 and gives bZero
            // and bOutput TRUE, bRendered and bMany FALSE. Instance count, mediums and pin
            // category are not kept.
            pPins->push_back(KorvoMapperPin{
                std::wstring(), (pin.dwFlags & REG_PINFLAG_B_RENDERER) ? TRUE : FALSE,
                (pin.dwFlags & REG_PINFLAG_B_OUTPUT) ? TRUE : FALSE,
                (pin.dwFlags & REG_PINFLAG_B_ZERO) ? TRUE : FALSE,
                (pin.dwFlags & REG_PINFLAG_B_MANY) ? TRUE : FALSE, CLSID_NULL, std::wstring(),
                CopyTypes(pin.nMediaTypes, pin.lpMediaType)});
        }
        return S_OK;
    }
    return E_INVALIDARG;
}

// Lives only on the heap, since the destructor is private and Release deletes the object. Apart
// from its reference count it holds just the choice of offered interfaces.
class CFilterMapper final : public IFilterMapper2, public IFilterMapper {
public:
    explicit CFilterMapper(bool bOfferVersion2) : m_bOfferVersion2(bOfferVersion2) {}

    // IUnknown, shared by both interfaces; IFilterMapper is the identity.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IFilterMapper) {
            *ppv = static_cast<IFilterMapper*>(this);
        } else if (riid == IID_IFilterMapper2 && m_bOfferVersion2) {
            *ppv = static_cast<IFilterMapper2*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because m_cRef no longer exists after the delete.
        const LONG cRef = --m_cRef;
        if (cRef == 0) {
            delete this;
        }
        return static_cast<ULONG>(cRef);
    }

    // IFilterMapper2
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return S_OK; }

    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                  REFCLSID Filter) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            // The defaults for a null category and a null instance match those of RegisterFilter,
            // so a filter registered with nulls can be removed with nulls.
            return Unregister(2, pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                              szInstance ? std::wstring(szInstance) : GuidText(Filter), Filter);
        });
    }

    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                const REGFILTER2* prf2) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            if (ppMoniker) {
                *ppMoniker = nullptr;
            }
            // The record is built before the lock is taken, which keeps these string allocations
            // out of the locked section. prf2 may still be null here; it is rejected below, so
            // that the failed call is logged too.
            KorvoMapperFilter filter{
                clsidFilter,
                Text(Name),
                prf2 ? prf2->dwMerit : 0,
                pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                szInstance ? std::wstring(szInstance) : GuidText(clsidFilter),
                2,
                {}};
            std::lock_guard<std::mutex> lock(StoreLock());
            HRESULT hr = S_OK;
            // The empty branch is deliberate: hr already holds the queued result, and the store
            // must stay as it was.
            if (TakeFailure(KorvoMapperCall::RegisterFilter, &hr)) {
            } else if (!prf2) {
                hr = E_POINTER;
            } else if (ppMoniker) {
                // No moniker can be supplied, so a caller asking for one is refused before
                // anything is stored.
                hr = E_NOTIMPL;
            } else {
                // Pins are gathered in the local record first, so a bad pin description leaves an
                // earlier registration untouched.
                hr = CopyPins(*prf2, &filter.pins);
                if (SUCCEEDED(hr)) {
                    // Passed as a copy rather than moved, because the log line below still reads
                    // filter.strName.
                    Put(filter);
                }
            }
            return Log(KorvoMapperCall::RegisterFilter, 2, clsidFilter, filter.strName, hr);
        });
    }

    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD,
                                     const GUID*, const REGPINMEDIUM*, const CLSID*, BOOL, BOOL,
                                     DWORD, const GUID*, const REGPINMEDIUM*,
                                     const CLSID*) override {
        if (ppEnum) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }

    // IFilterMapper: always the legacy category, the CLSID as instance name.
    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            const std::wstring name = Text(Name);
            std::lock_guard<std::mutex> lock(StoreLock());
            HRESULT hr = S_OK;
            if (!TakeFailure(KorvoMapperCall::RegisterFilter, &hr)) {
                // Like the registry values it stands for, a second registration
                // overwrites name and merit and keeps the pins.
                const auto it = Find(CLSID_LegacyAmFilterCategory, GuidText(clsid));
                if (it != Store().filters.end()) {
                    it->strName = name;
                    it->dwMerit = dwMerit;
                    it->iInterfaceVersion = 1;
                } else {
                    // A new record starts without pins; RegisterPin and RegisterPinType fill them
                    // in afterwards.
                    Put(KorvoMapperFilter{clsid,
                                          name,
                                          dwMerit,
                                          CLSID_LegacyAmFilterCategory,
                                          GuidText(clsid),
                                          1,
                                          {}});
                }
            }
            return Log(KorvoMapperCall::RegisterFilter, 1, clsid, name, hr);
        });
    }

    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID* MRId) override {
        if (MRId) {
            *MRId = CLSID_NULL;
        }
        return E_NOTIMPL;
    }

    STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                             BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            const std::wstring name = Text(Name);
            std::lock_guard<std::mutex> lock(StoreLock());
            HRESULT hr = S_OK;
            if (!TakeFailure(KorvoMapperCall::RegisterPin, &hr)) {
                // The filter must already be registered in the legacy category under its CLSID
                // text. One registered through IFilterMapper2 with another category or instance
                // name is not found here.
                const auto it = Find(CLSID_LegacyAmFilterCategory, GuidText(Filter));
                if (it == Store().filters.end()) {
                    hr = VFW_E_NOT_FOUND;
                } else {
                    KorvoMapperPin pin{name,
                                       bRendered,
                                       bOutput,
                                       bZero,
                                       bMany,
                                       ConnectsToFilter,
                                       Text(ConnectsToPin),
                                       {}};
                    const auto pinIt = FindPin(&*it, name);
                    // Registering a pin name again replaces the pin, and its media types start
                    // empty, so they have to be added again.
                    if (pinIt != it->pins.end()) {
                        *pinIt = std::move(pin);
                    } else {
                        it->pins.push_back(std::move(pin));
                    }
                }
            }
            return Log(KorvoMapperCall::RegisterPin, 1, Filter, name, hr);
        });
    }

    STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                 CLSID clsSubType) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            const std::wstring name = Text(strName);
            std::lock_guard<std::mutex> lock(StoreLock());
            HRESULT hr = S_OK;
            if (!TakeFailure(KorvoMapperCall::RegisterPinType, &hr)) {
                const auto it = Find(CLSID_LegacyAmFilterCategory, GuidText(clsFilter));
                // With no filter there is no pin list to search, so a placeholder iterator is
                // used. The next test checks the filter first and stops there, so the placeholder
                // is never compared.
                const auto pinIt = it != Store().filters.end()
                                       ? FindPin(&*it, name)
                                       : std::vector<KorvoMapperPin>::iterator();
                if (it == Store().filters.end() || pinIt == it->pins.end()) {
                    hr = VFW_E_NOT_FOUND;
                } else {
                    // Types are appended without a duplicate check, so registering the same pair
                    // twice stores it twice.
                    pinIt->mediaTypes.push_back(KorvoMapperPinType{clsMajorType, clsSubType});
                }
            }
            return Log(KorvoMapperCall::RegisterPinType, 1, clsFilter, name, hr);
        });
    }

    STDMETHODIMP UnregisterFilter(CLSID Filter) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            return Unregister(1, CLSID_LegacyAmFilterCategory, GuidText(Filter), Filter);
        });
    }

    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }

    STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override {
        return CatchOutOfMemory([&]() -> HRESULT {
            // This call neither uses up a queued failure nor adds to the call log.
            std::lock_guard<std::mutex> lock(StoreLock());
            const auto it = Find(CLSID_LegacyAmFilterCategory, GuidText(Filter));
            if (it == Store().filters.end()) {
                return kHrNotRegistered;
            }
            const auto pinIt = FindPin(&*it, Text(Name));
            if (pinIt == it->pins.end()) {
                return kHrNotRegistered;
            }
            it->pins.erase(pinIt);
            return S_OK;
        });
    }

    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD, BOOL, CLSID, CLSID, BOOL,
                                     BOOL, CLSID, CLSID) override {
        if (ppEnum) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    ~CFilterMapper() = default;

    // Matches the exact, case-sensitive name and returns the first hit, or the end of this
    // filter's pin list.
    static std::vector<KorvoMapperPin>::iterator FindPin(KorvoMapperFilter* pFilter,
                                                         const std::wstring& name) {
        return std::find_if(pFilter->pins.begin(), pFilter->pins.end(),
                            [&](const KorvoMapperPin& pin) { return pin.strName == name; });
    }

    // Shared by both interface versions; iVersion only goes into the log. It takes StoreLock()
    // itself, so it must not be called with the lock held. Erasing the record removes its pins
    // with it.
    static HRESULT Unregister(int iVersion, REFCLSID category, const std::wstring& instance,
                              REFCLSID clsid) {
        std::lock_guard<std::mutex> lock(StoreLock());
        HRESULT hr = S_OK;
        if (!TakeFailure(KorvoMapperCall::UnregisterFilter, &hr)) {
            const auto it = Find(category, instance);
            if (it == Store().filters.end()) {
                hr = kHrNotRegistered;
            } else {
                Store().filters.erase(it);
            }
        }
        return Log(KorvoMapperCall::UnregisterFilter, iVersion, clsid, std::wstring(), hr);
    }

    const bool m_bOfferVersion2;
    // Starts at zero; CreateMapper takes the first reference.
    std::atomic<LONG> m_cRef{0};
};

HRESULT CreateMapper(bool bOfferVersion2, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter) {
        return CLASS_E_NOAGGREGATION;
    }
    auto* pMapper = new (std::nothrow) CFilterMapper(bOfferVersion2);
    if (!pMapper) {
        return E_OUTOFMEMORY;
    }
    // The temporary reference destroys the object when the query fails.
    pMapper->AddRef();
    // On success the count goes from 1 to 2 and the Release below leaves 1, the caller's own.
    const HRESULT hr = pMapper->QueryInterface(riid, ppv);
    pMapper->Release();
    return hr;
}

// The built-in classes are there from the moment the library is loaded.
__attribute__((constructor)) void RegisterBuiltinMapper() {
    // Runs while the library loads, possibly before static objects in other files are constructed,
    // so nothing reached from here may depend on them.
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::Both);
}

}  // namespace

HRESULT KorvoCreateFilterMapper(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return CreateMapper(true, pUnkOuter, riid, ppv);
}

HRESULT KorvoCreateFilterMapperV1Only(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return CreateMapper(false, pUnkOuter, riid, ppv);
}

void KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability availability) {
    // Each case deals with both class IDs, because an earlier setting may have left either one
    // registered.
    switch (availability) {
        case KorvoMapperAvailability::Both:
            KorvoRegisterBuiltinClass(CLSID_FilterMapper2, KorvoCreateFilterMapper);
            KorvoRegisterBuiltinClass(CLSID_FilterMapper, KorvoCreateFilterMapper);
            break;
        case KorvoMapperAvailability::FilterMapperOnly:
            KorvoUnregisterBuiltinClass(CLSID_FilterMapper2);
            // The version 1 factory is needed as well as the removal above: an object from the
            // ordinary factory would still answer a query for IFilterMapper2. Mappers created
            // earlier keep the interfaces they had.
            KorvoRegisterBuiltinClass(CLSID_FilterMapper, KorvoCreateFilterMapperV1Only);
            break;
        case KorvoMapperAvailability::None:
            KorvoUnregisterBuiltinClass(CLSID_FilterMapper2);
            KorvoUnregisterBuiltinClass(CLSID_FilterMapper);
            break;
    }
}

std::vector<KorvoMapperFilter> KorvoTestFilterMapperRecords() {
    std::lock_guard<std::mutex> lock(StoreLock());
    // The copy is made before the lock is released, so the caller gets a snapshot that later
    // registrations do not change.
    return Store().filters;
}

std::vector<KorvoMapperCallRecord> KorvoTestFilterMapperCalls() {
    std::lock_guard<std::mutex> lock(StoreLock());
    return Store().calls;
}

void KorvoTestFailFilterMapperCall(KorvoMapperCall call, HRESULT hr) {
    std::lock_guard<std::mutex> lock(StoreLock());
    Store().failures.push_back(CPendingFailure{call, hr});
}

void KorvoTestResetFilterMapper() {
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        // Clears records, log and unused failures together; the store object itself stays in
        // place.
        Store() = CStore();
    }
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::Both);
}
