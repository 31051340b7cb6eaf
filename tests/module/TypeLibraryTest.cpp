// The type library embedded in the built module, loaded as .NET's importer and
// script hosts load it (LoadTypeLibEx on the module), against the public
// header: identifiers, method names, vtable offsets (the C vtable structs'
// offsetof), parameter counts and return types (the C++ declarations), and
// each structure's size and members' names and offsets, so that the IDL and
// the header cannot drift apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "tests/module/CHeader.h"
#include "tests/module/ModuleUnderTest.h"

namespace {

// What the C++ declaration of a method says: its parameters (beyond the
// object) and whether it answers an HRESULT.
struct CppSignature {
    size_t cParams;
    bool bReturnsHResult;
};

template <class C, class R, class... A>
constexpr CppSignature SignatureOf(R (STDMETHODCALLTYPE C::*)(A...)) {
    return {sizeof...(A), std::is_same<R, HRESULT>::value};
}

// Keyed by method name, unique across the header's interfaces. IUnknown's
// QueryInterface is overloaded in C++ (the template that names the IID), so
// its COM signature is picked by type.
const std::map<std::string, CppSignature>& CppSignatures() {
    typedef HRESULT (STDMETHODCALLTYPE IUnknown::*PFN_QUERYINTERFACE)(REFIID, void**);
    static const std::map<std::string, CppSignature> signatures = {
        {"QueryInterface", SignatureOf(static_cast<PFN_QUERYINTERFACE>(&IUnknown::QueryInterface))},
        {"AddRef", SignatureOf(&IUnknown::AddRef)},
        {"Release", SignatureOf(&IUnknown::Release)},
        {"MixBuffer", SignatureOf(&IMixBufferCallback::MixBuffer)},
        {"SetMixCallback", SignatureOf(&IKorvoAudioMixerCallback::SetMixCallback)},
        {"GetFilterStatistics", SignatureOf(&IKorvoAudioMixerStatistics::GetFilterStatistics)},
        {"GetInputStatistics", SignatureOf(&IKorvoAudioMixerStatistics::GetInputStatistics)},
        {"ResetStatistics", SignatureOf(&IKorvoAudioMixerStatistics::ResetStatistics)},
        {"SetMaxWait", SignatureOf(&IKorvoAudioMixerStatistics::SetMaxWait)},
        {"GetMaxWait", SignatureOf(&IKorvoAudioMixerStatistics::GetMaxWait)},
        {"SetStrictFormat", SignatureOf(&IKorvoAudioMixerStatistics::SetStrictFormat)},
        {"GetStrictFormat", SignatureOf(&IKorvoAudioMixerStatistics::GetStrictFormat)},
    };
    return signatures;
}

// Identifiers of the header's interfaces, by name; IUnknown is the system's.
const std::map<std::string, const IID*>& HeaderInterfaceIds() {
    static const std::map<std::string, const IID*> ids = {
        {"IMixBufferCallback", &IID_IMixBufferCallback},
        {"IKorvoAudioMixerCallback", &IID_IKorvoAudioMixerCallback},
        {"IKorvoAudioMixerStatistics", &IID_IKorvoAudioMixerStatistics},
    };
    return ids;
}

std::string Narrow(const wchar_t* psz) {
    std::string s;
    for (; psz && *psz; ++psz) {
        s += static_cast<char>(*psz);  // the library's names are ASCII
    }
    return s;
}

std::string NameOf(ITypeInfo* pInfo, MEMBERID memid) {
    BSTR bstrName = nullptr;
    if (FAILED(pInfo->GetDocumentation(memid, &bstrName, nullptr, nullptr, nullptr))) {
        return "";
    }
    const std::string name = Narrow(bstrName);
    SysFreeString(bstrName);
    return name;
}

// One vtable slot as the type library describes it.
struct LibrarySlot {
    std::string method;
    size_t oVft;
    size_t cParams;
    VARTYPE vtReturn;
};

class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The module's embedded library, or, with KORVO_TYPELIB_UNDER_TEST
        // set, that file (the installed .tlb).
        const char* pszFile = std::getenv("KORVO_TYPELIB_UNDER_TEST");
        const std::wstring path = pszFile && *pszFile ? TestPath(pszFile) : ModuleUnderTestPath();
        const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &m_pLib);
        ASSERT_EQ(S_OK, hr) << "no type library in " << std::string(path.begin(), path.end());
    }
    void TearDown() override {
        if (m_pLib) {
            m_pLib->Release();
        }
        CoUninitialize();
    }

    // The interface's slots, inherited ones first, as a host walking the
    // library sees them; empty with a failure where the description breaks.
    std::vector<LibrarySlot> Slots(ITypeInfo* pInfo) {
        std::vector<LibrarySlot> slots;
        TYPEATTR* pAttr = nullptr;
        if (FAILED(pInfo->GetTypeAttr(&pAttr))) {
            ADD_FAILURE() << "no type attributes";
            return slots;
        }
        if (pAttr->cImplTypes == 1) {
            HREFTYPE hRef = 0;
            ITypeInfo* pBase = nullptr;
            if (SUCCEEDED(pInfo->GetRefTypeOfImplType(0, &hRef)) &&
                SUCCEEDED(pInfo->GetRefTypeInfo(hRef, &pBase))) {
                slots = Slots(pBase);
                pBase->Release();
            } else {
                ADD_FAILURE() << "the base interface does not resolve";
            }
        }
        for (UINT i = 0; i < pAttr->cFuncs; ++i) {
            FUNCDESC* pFunc = nullptr;
            if (FAILED(pInfo->GetFuncDesc(i, &pFunc))) {
                ADD_FAILURE() << "no function " << i;
                continue;
            }
            slots.push_back({NameOf(pInfo, pFunc->memid), static_cast<size_t>(pFunc->oVft),
                             static_cast<size_t>(pFunc->cParams), pFunc->elemdescFunc.tdesc.vt});
            pInfo->ReleaseFuncDesc(pFunc);
        }
        pInfo->ReleaseTypeAttr(pAttr);
        return slots;
    }

    ITypeLib* m_pLib = nullptr;
};

TEST_F(TypeLibrary, NamesTheHeadersLibraryIdAndThisBuildsPlatform) {
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(S_OK, m_pLib->GetLibAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(LIBID_KorvoAudioMixer, pAttr->guid));
    EXPECT_EQ(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, pAttr->syskind)
        << "a 32-bit and a 64-bit host each read their own module's library";
    m_pLib->ReleaseTLibAttr(pAttr);

    BSTR bstrName = nullptr;
    ASSERT_EQ(S_OK, m_pLib->GetDocumentation(-1, &bstrName, nullptr, nullptr, nullptr));
    EXPECT_EQ("KorvoAudioMixer", Narrow(bstrName));
    SysFreeString(bstrName);
}

// Every slot of every C vtable struct, in order: the library's method at that
// offset has the same name, and the C++ declaration's parameter count and
// return type.
TEST_F(TypeLibrary, DescribesEveryHeaderInterfaceSlotForSlot) {
    for (size_t v = 0; v < g_cKorvoHeaderVtables; ++v) {
        const std::string itf = g_rgKorvoHeaderVtables[v].pszInterface;
        SCOPED_TRACE(itf);
        ASSERT_EQ(1u, HeaderInterfaceIds().count(itf));
        ITypeInfo* pInfo = nullptr;
        ASSERT_EQ(S_OK, m_pLib->GetTypeInfoOfGuid(*HeaderInterfaceIds().at(itf), &pInfo));
        EXPECT_EQ(itf, NameOf(pInfo, MEMBERID_NIL));

        TYPEATTR* pAttr = nullptr;
        ASSERT_EQ(S_OK, pInfo->GetTypeAttr(&pAttr));
        EXPECT_EQ(TKIND_INTERFACE, pAttr->typekind);
        EXPECT_EQ(g_rgKorvoHeaderVtables[v].cbVtable, static_cast<size_t>(pAttr->cbSizeVft));
        pInfo->ReleaseTypeAttr(pAttr);

        const std::vector<LibrarySlot> slots = Slots(pInfo);
        pInfo->Release();
        size_t iSlot = 0;
        for (size_t s = 0; s < g_cKorvoHeaderSlots; ++s) {
            const KorvoHeaderSlot& header = g_rgKorvoHeaderSlots[s];
            if (itf != header.pszInterface) {
                continue;
            }
            SCOPED_TRACE(header.pszMethod);
            ASSERT_LT(iSlot, slots.size()) << "the library lacks the method";
            const LibrarySlot& slot = slots[iSlot++];
            EXPECT_EQ(header.pszMethod, slot.method);
            EXPECT_EQ(header.oVft, slot.oVft);
            ASSERT_EQ(1u, CppSignatures().count(header.pszMethod));
            const CppSignature& cpp = CppSignatures().at(header.pszMethod);
            EXPECT_EQ(cpp.cParams, slot.cParams);
            EXPECT_EQ(cpp.bReturnsHResult ? VT_HRESULT : VT_UI4, slot.vtReturn);
        }
        EXPECT_EQ(slots.size(), iSlot) << "the library has methods the header lacks";
    }
}

// Every member of every structure, in order: the library's record of the same
// name has the same size, and each member the same name and offset.
TEST_F(TypeLibrary, DescribesEveryHeaderStructureMemberForMember) {
    for (size_t t = 0; t < g_cKorvoHeaderStructs; ++t) {
        const std::string name = g_rgKorvoHeaderStructs[t].pszStruct;
        SCOPED_TRACE(name);
        std::wstring wideName(name.begin(), name.end());
        ITypeInfo* pInfo = nullptr;
        MEMBERID memid = 0;
        USHORT cFound = 1;
        ASSERT_EQ(S_OK, m_pLib->FindName(&wideName[0], 0, &pInfo, &memid, &cFound));
        ASSERT_EQ(1, cFound) << "the library lacks the structure";
        TYPEATTR* pAttr = nullptr;
        ASSERT_EQ(S_OK, pInfo->GetTypeAttr(&pAttr));
        EXPECT_EQ(TKIND_RECORD, pAttr->typekind);
        EXPECT_EQ(g_rgKorvoHeaderStructs[t].cbStruct, static_cast<size_t>(pAttr->cbSizeInstance));
        UINT iVar = 0;
        for (size_t f = 0; f < g_cKorvoHeaderFields; ++f) {
            const KorvoHeaderField& field = g_rgKorvoHeaderFields[f];
            if (name != field.pszStruct) {
                continue;
            }
            SCOPED_TRACE(field.pszField);
            ASSERT_LT(iVar, pAttr->cVars) << "the library lacks the member";
            VARDESC* pVar = nullptr;
            ASSERT_EQ(S_OK, pInfo->GetVarDesc(iVar++, &pVar));
            EXPECT_EQ(field.pszField, NameOf(pInfo, pVar->memid));
            EXPECT_EQ(field.oField, static_cast<size_t>(pVar->oInst));
            const VARTYPE vt = pVar->elemdescVar.tdesc.vt;
            const size_t cbLibrary = vt == VT_I8 || vt == VT_UI8 ? 8 : 4;
            EXPECT_EQ(field.cbField, cbLibrary);
            pInfo->ReleaseVarDesc(pVar);
        }
        EXPECT_EQ(pAttr->cVars, iVar) << "the library has members the header lacks";
        pInfo->ReleaseTypeAttr(pAttr);
        pInfo->Release();
    }
}

// Nothing in the library that the header does not declare, and the filter's
// class with its identifier and its interfaces.
TEST_F(TypeLibrary, ListsTheFiltersClassAndNoInterfaceTheHeaderLacks) {
    size_t cClasses = 0;
    for (UINT i = 0; i < m_pLib->GetTypeInfoCount(); ++i) {
        ITypeInfo* pInfo = nullptr;
        ASSERT_EQ(S_OK, m_pLib->GetTypeInfo(i, &pInfo));
        TYPEATTR* pAttr = nullptr;
        ASSERT_EQ(S_OK, pInfo->GetTypeAttr(&pAttr));
        const std::string name = NameOf(pInfo, MEMBERID_NIL);
        SCOPED_TRACE(name);
        if (pAttr->typekind == TKIND_INTERFACE || pAttr->typekind == TKIND_DISPATCH) {
            if (name == "IUnknown") {
                EXPECT_TRUE(IsEqualGUID(IID_IUnknown, pAttr->guid));
            } else {
                ASSERT_EQ(1u, HeaderInterfaceIds().count(name)) << "not in the header";
                EXPECT_TRUE(IsEqualGUID(*HeaderInterfaceIds().at(name), pAttr->guid));
            }
        } else if (pAttr->typekind == TKIND_RECORD && name != "_GUID") {
            // (The system's GUID comes with IUnknown's QueryInterface.)
            size_t cInHeader = 0;
            for (size_t t = 0; t < g_cKorvoHeaderStructs; ++t) {
                cInHeader += name == g_rgKorvoHeaderStructs[t].pszStruct;
            }
            EXPECT_EQ(1u, cInHeader) << "not in the header";
        } else if (pAttr->typekind == TKIND_COCLASS) {
            ++cClasses;
            EXPECT_EQ("KorvoAudioMixerFilter", name);
            EXPECT_TRUE(IsEqualGUID(CLSID_KorvoAudioMixerFilter, pAttr->guid));
            // The callback interface first, as the default.
            const char* const implemented[] = {"IKorvoAudioMixerCallback",
                                               "IKorvoAudioMixerStatistics"};
            ASSERT_EQ(2, pAttr->cImplTypes);
            for (UINT iImpl = 0; iImpl < 2; ++iImpl) {
                INT flags = 0;
                EXPECT_EQ(S_OK, pInfo->GetImplTypeFlags(iImpl, &flags));
                EXPECT_EQ(iImpl == 0, (flags & IMPLTYPEFLAG_FDEFAULT) != 0);
                HREFTYPE hRef = 0;
                ITypeInfo* pImpl = nullptr;
                ASSERT_EQ(S_OK, pInfo->GetRefTypeOfImplType(iImpl, &hRef));
                ASSERT_EQ(S_OK, pInfo->GetRefTypeInfo(hRef, &pImpl));
                EXPECT_EQ(implemented[iImpl], NameOf(pImpl, MEMBERID_NIL));
                pImpl->Release();
            }
        }
        pInfo->ReleaseTypeAttr(pAttr);
        pInfo->Release();
    }
    EXPECT_EQ(1u, cClasses);
}

}  // namespace
