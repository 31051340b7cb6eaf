// The factory template table of the test programs that link the module
// machinery directly.
#include <new>

#include "tests/module/FakeClasses.h"

namespace {

CUnknown* WINAPI CreateFake(LPUNKNOWN pUnkOuter, HRESULT* /*phr*/) {
    // Counted before the allocation, so the number tells how often the factory asked, not how many
    // objects came of it.
    ++CFakeObject::s_cCreateCalls;
    return new (std::nothrow) CFakeObject(pUnkOuter);
}

CUnknown* WINAPI CreateNullNoCode(LPUNKNOWN, HRESULT*) {
    ++CFakeObject::s_cCreateCalls;
    // The code is left as it was, so the factory has to supply a failure of its own.
    return nullptr;
}

CUnknown* WINAPI CreateNullWithCode(LPUNKNOWN, HRESULT* phr) {
    ++CFakeObject::s_cCreateCalls;
    *phr = E_ACCESSDENIED;
    return nullptr;
}

CUnknown* WINAPI CreateObjectWithCode(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    ++CFakeObject::s_cCreateCalls;
    *phr = E_FAIL;
    // The object is live despite the failure code, and the factory has to destroy it.
    return new (std::nothrow) CFakeObject(pUnkOuter);
}

void WINAPI RecordHook(bool bLoading, const CLSID* pClsid) {
    // The pointer itself is stored, so tests can compare it with the table's entry.
    FakeHookCalls().push_back({bLoading, pClsid});
}

}  // namespace

// The entry with the hook must stay last, as the tests find it at g_cTemplates - 1.
CFactoryTemplate g_Templates[] = {
    {L"Fake object", &CLSID_FakeObject, CreateFake, nullptr, nullptr},
    {L"Fake null", &CLSID_FakeNullNoCode, CreateNullNoCode, nullptr, nullptr},
    {L"Fake null with code", &CLSID_FakeNullWithCode, CreateNullWithCode, nullptr, nullptr},
    {L"Fake object with code", &CLSID_FakeObjectWithCode, CreateObjectWithCode, nullptr, nullptr},
    {L"Fake with hook", &CLSID_FakeWithHook, CreateFake, RecordHook, nullptr},
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
