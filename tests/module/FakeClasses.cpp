/*
 * Keeps the live and create counts and the hook log that the tests read, and answers the fake
 * object's own interface before leaving other requests to its base class.
 */
#include "tests/module/FakeClasses.h"

std::atomic<int> CFakeObject::s_cLive{0};
std::atomic<int> CFakeObject::s_cCreateCalls{0};

CFakeObject::CFakeObject(LPUNKNOWN pUnkOuter) : CUnknown(L"Fake object", pUnkOuter) {
    ++s_cLive;
}

CFakeObject::~CFakeObject() {
    --s_cLive;
}

STDMETHODIMP CFakeObject::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // With a null ppv the request falls through, leaving the base class to answer it.
    if (ppv && IsEqualIID(riid, IID_IFakeThing)) {
        return GetInterface(static_cast<IFakeThing*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

std::vector<FakeHookCall>& FakeHookCalls() {
    static std::vector<FakeHookCall> calls;
    return calls;
}
