// Test stand-ins for a module's classes: a small aggregatable object with one
// interface of its own, create functions that fail in each way a real one may,
// and a factory template table over them (FakeTemplates.cpp).
#pragma once

#include <atomic>
#include <vector>

#include "platform/platform.h"
#include "dsbase/module/FactoryTemplate.h"
#include "dsbase/Unknown.h"

// {6C1A9E52-3B1D-4C07-9A44-1F2E0D5B7A01}
inline const IID IID_IFakeThing = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0x01}};

struct IFakeThing : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Answer() = 0;
};

// Offers IUnknown and IFakeThing. Counts its live instances and every create
// call, so tests can tell "never created" from "created and destroyed".
class CFakeObject : public CUnknown, public IFakeThing {
public:
    DECLARE_IUNKNOWN

    CFakeObject(LPUNKNOWN pUnkOuter);
    ~CFakeObject() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFakeThing
    STDMETHODIMP_(LONG) Answer() override { return 42; }

    static std::atomic<int> s_cLive;
    static std::atomic<int> s_cCreateCalls;
};

// One CLSID per template entry, in table order.
// {6C1A9E52-3B1D-4C07-9A44-1F2E0D5B7A10} ... 7A14
inline const CLSID CLSID_FakeObject = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0x10}};
// The create function answers NULL and leaves *phr at S_OK.
inline const CLSID CLSID_FakeNullNoCode = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0x11}};
// The create function answers NULL with *phr = E_ACCESSDENIED.
inline const CLSID CLSID_FakeNullWithCode = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0x12}};
// The create function answers an object together with *phr = E_FAIL.
inline const CLSID CLSID_FakeObjectWithCode = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0x13}};
// A CFakeObject class with a load/unload hook.
inline const CLSID CLSID_FakeWithHook = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0x14}};
// In no table.
inline const CLSID CLSID_FakeUnknownClass = {
    0x6c1a9e52, 0x3b1d, 0x4c07, {0x9a, 0x44, 0x1f, 0x2e, 0x0d, 0x5b, 0x7a, 0xff}};

// What the hook of CLSID_FakeWithHook has been called with, in order.
struct FakeHookCall {
    bool bLoading;
    const CLSID* pClsid;
};
std::vector<FakeHookCall>& FakeHookCalls();
