// The filter mapper of the portable platform: a COM object offering
// IFilterMapper2 and IFilterMapper over one process-wide store of filter
// records, shared by every module through the platform library and safe to
// use from any thread. It is a built-in class under CLSID_FilterMapper2 and
// CLSID_FilterMapper from the moment the library is loaded.
//
// The store keeps deep copies of what it is given. A filter is addressed by
// its category (CLSID_LegacyAmFilterCategory when none is named, and always
// through IFilterMapper) and its instance name (the CLSID in registry form
// when none is named). Unregistering a filter that is not there answers
// 0x80070002, as the system's mapper does. Matching enumeration is not
// provided (E_NOTIMPL), nor are monikers for registered filters.
#pragma once

#include <string>
#include <vector>

#include "platform/native/DirectShowInterfaces.h"
#include "platform/native/DirectShowTypes.h"
#include "platform/native/Guid.h"
#include "platform/native/HResult.h"

struct KorvoMapperPinType {
    CLSID clsMajorType;
    CLSID clsMinorType;
};

struct KorvoMapperPin {
    std::wstring strName;  // empty for pins registered with REGFILTERPINS2
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    CLSID clsConnectsToFilter;
    std::wstring strConnectsToPin;
    std::vector<KorvoMapperPinType> mediaTypes;
};

struct KorvoMapperFilter {
    CLSID clsid;
    std::wstring strName;
    DWORD dwMerit;
    CLSID clsCategory;
    std::wstring strInstance;
    int iInterfaceVersion;  // 2: registered through IFilterMapper2; 1: IFilterMapper
    std::vector<KorvoMapperPin> pins;
};

// The calls that change the store.
enum class KorvoMapperCall { UnregisterFilter, RegisterFilter, RegisterPin, RegisterPinType };

struct KorvoMapperCallRecord {
    KorvoMapperCall call;
    int iInterfaceVersion;  // which interface was called
    CLSID clsid;            // the filter
    std::wstring strName;   // the filter's name (RegisterFilter) or the pin's
    HRESULT hr;             // what the call answered
};

// Create functions for the built-in class table: an object offering both
// interfaces, and one offering IFilterMapper only (with IUnknown). No
// aggregation (CLASS_E_NOAGGREGATION).
HRESULT KorvoCreateFilterMapper(IUnknown* pUnkOuter, REFIID riid, void** ppv);
HRESULT KorvoCreateFilterMapperV1Only(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Test hooks. Nothing but tests calls them.

// Which mapper classes CoCreateInstance finds from now on.
enum class KorvoMapperAvailability {
    Both,              // CLSID_FilterMapper2 and CLSID_FilterMapper, both interfaces each
    FilterMapperOnly,  // only CLSID_FilterMapper, offering only IFilterMapper
    None,              // no mapper can be created
};
void KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability availability);

// Copies of the records as they are now, in registration order.
std::vector<KorvoMapperFilter> KorvoTestFilterMapperRecords();

// Every store-changing call since the last reset, in order, failed ones too.
std::vector<KorvoMapperCallRecord> KorvoTestFilterMapperCalls();

// Makes the next call of that kind (through either interface) answer hr and
// change nothing, once.
void KorvoTestFailFilterMapperCall(KorvoMapperCall call, HRESULT hr);

// Forgets every record, logged call and pending failure, and makes both
// classes available again.
void KorvoTestResetFilterMapper();
