// The factory template table: the COM classes a module serves. Each module
// that links the entry machinery (DllEntry, ClassFactory, FilterRegistration)
// defines g_Templates and g_cTemplates as constant data; the machinery reads
// them from any thread without a lock.
#pragma once

#include "platform/platform.h"
#include "dsbase/SetupData.h"

class CUnknown;

// Creates one object. pUnkOuter is the controlling unknown when the object is
// aggregated, NULL otherwise. Returns the new object with no reference taken,
// or NULL; *phr (S_OK on entry) receives a failure code. An object returned
// together with a failure code is destroyed by the caller.
typedef CUnknown*(WINAPI* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);

// Load/unload hook of one class: bLoading is true at process attach, false at
// detach; rclsid points to the entry's CLSID. Runs on the loader's thread.
typedef void(WINAPI* LPFNInitRoutine)(bool bLoading, const CLSID* rclsid);

// One served class. An aggregate, so that a table of them is constant-initialised
// and the module has no static constructors.
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;                       // NULL: no hook
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // NULL: not registered with the mapper

    bool IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }

    CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) const {
        return m_lpfnNew(pUnkOuter, phr);
    }
};

// Supplied by the module, not by the base classes.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
