// The portable filter mapper on its own: what it keeps, what it answers for
// filters it does not know, and the availability modes tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/native/FilterMapper.h"
#include "platform/platform.h"

namespace {

constexpr HRESULT kHrNotRegistered = static_cast<HRESULT>(0x80070002);

// {9B0C3F3E-1D2A-4E5B-8C7D-6E5F4A3B2C10} and following: filters of these tests.
CLSID TestFilter(BYTE n) {
    // Only the last byte varies, so different values of n give different filters.
    return CLSID{0x9b0c3f3e, 0x1d2a, 0x4e5b, {0x8c, 0x7d, 0x6e, 0x5f, 0x4a, 0x3b, 0x2c, n}};
}

// Returns null on failure and reports the code through phr when one is given. T and riid are
// independent: a test may ask for IID_IFilterMapper2 and hold the result as IUnknown, since every
// COM interface starts with the IUnknown methods.
template <class T>
T* Create(REFCLSID clsid, REFIID riid, HRESULT* phr = nullptr) {
    T* p = nullptr;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, reinterpret_cast<void**>(&p));
    if (phr) {
        *phr = hr;
    }
    return p;
}

class FilterMapper : public ::testing::Test {
protected:
    // The mapper's records, call log and availability mode outlive a single test, so they are
    // reset on both sides of each one.
    void SetUp() override { KorvoTestResetFilterMapper(); }
    void TearDown() override { KorvoTestResetFilterMapper(); }
};

TEST_F(FilterMapper, KeepsCopiesOfWhatItIsGiven) {
    IFilterMapper2* pMapper = Create<IFilterMapper2>(CLSID_FilterMapper2, IID_IFilterMapper2);
    ASSERT_NE(nullptr, pMapper);
    {
        // Everything the record points to dies or changes after the call.
        WCHAR szName[] = L"Transient";
        WCHAR szPin[] = L"In";
        WCHAR szPeer[] = L"Out";
        CLSID major = MEDIATYPE_Audio;
        CLSID minor = MEDIASUBTYPE_PCM;
        CLSID connects = TestFilter(9);
        const REGPINTYPES type = {&major, &minor};
        // The four flags are, in order, bRendered, bOutput, bZero and bMany. Setting the first and
        // third makes a mix-up between neighbours visible in the checks below.
        const REGFILTERPINS pin = {szPin, TRUE, FALSE, TRUE, FALSE, &connects, szPeer, 1, &type};
        REGFILTER2 rf2 = {};
        // Version 1 selects the REGFILTERPINS member of the structure's union, so cPins and rgPins
        // are the fields to fill.
        rf2.dwVersion = 1;
        rf2.dwMerit = MERIT_NORMAL;
        rf2.cPins = 1;
        rf2.rgPins = &pin;
        ASSERT_EQ(S_OK,
                  pMapper->RegisterFilter(TestFilter(1), szName, nullptr, nullptr, nullptr, &rf2));
        // The buffers are overwritten in place. A mapper that had kept the pointer would now show
        // "Xransient", and zeroed identifiers as well.
        szName[0] = szPin[0] = szPeer[0] = L'X';
        major = minor = connects = GUID_NULL;
    }
    pMapper->Release();

    const std::vector<KorvoMapperFilter> records = KorvoTestFilterMapperRecords();
    // The records are read after the mapper was released and the block's locals are gone, so they
    // must be complete copies held outside the mapper object.
    ASSERT_EQ(1u, records.size());
    const KorvoMapperFilter& filter = records[0];
    EXPECT_EQ(TestFilter(1), filter.clsid);
    EXPECT_EQ(L"Transient", filter.strName);
    EXPECT_EQ(static_cast<DWORD>(MERIT_NORMAL), filter.dwMerit);
    ASSERT_EQ(1u, filter.pins.size());
    EXPECT_EQ(L"In", filter.pins[0].strName);
    EXPECT_EQ(TRUE, filter.pins[0].bRendered);
    EXPECT_EQ(TRUE, filter.pins[0].bZero);
    EXPECT_EQ(TestFilter(9), filter.pins[0].clsConnectsToFilter);
    EXPECT_EQ(L"Out", filter.pins[0].strConnectsToPin);
    ASSERT_EQ(1u, filter.pins[0].mediaTypes.size());
    EXPECT_EQ(MEDIATYPE_Audio, filter.pins[0].mediaTypes[0].clsMajorType);
    EXPECT_EQ(MEDIASUBTYPE_PCM, filter.pins[0].mediaTypes[0].clsMinorType);
}

TEST_F(FilterMapper, UnknownFiltersAreNotRegisteredThroughEitherInterface) {
    IFilterMapper2* pMapper2 = Create<IFilterMapper2>(CLSID_FilterMapper2, IID_IFilterMapper2);
    IFilterMapper* pMapper = Create<IFilterMapper>(CLSID_FilterMapper, IID_IFilterMapper);
    ASSERT_NE(nullptr, pMapper2);
    ASSERT_NE(nullptr, pMapper);
    EXPECT_EQ(kHrNotRegistered, pMapper2->UnregisterFilter(nullptr, nullptr, TestFilter(2)));
    EXPECT_EQ(kHrNotRegistered, pMapper->UnregisterFilter(TestFilter(2)));

    // Both interfaces address the same legacy-category record.
    ASSERT_EQ(S_OK, pMapper->RegisterFilter(TestFilter(2), L"Old style", MERIT_UNLIKELY));
    // Registered through the old interface and removed through the new one; the old one then no
    // longer finds it either.
    EXPECT_EQ(S_OK, pMapper2->UnregisterFilter(nullptr, nullptr, TestFilter(2)));
    EXPECT_EQ(kHrNotRegistered, pMapper->UnregisterFilter(TestFilter(2)));
    // A pin of a filter that is not there.
    EXPECT_TRUE(FAILED(pMapper->RegisterPin(TestFilter(2), L"In", FALSE, FALSE, FALSE, FALSE,
                                            CLSID_NULL, L"Out")));
    // The refused RegisterPin must not leave behind a filter record made just to hold the pin.
    EXPECT_TRUE(KorvoTestFilterMapperRecords().empty());
    pMapper->Release();
    pMapper2->Release();
}

TEST_F(FilterMapper, AvailabilityModes) {
    HRESULT hr = S_OK;
    IUnknown* pUnk = Create<IUnknown>(CLSID_FilterMapper, IID_IFilterMapper2);
    ASSERT_NE(nullptr, pUnk) << "by default both classes offer both interfaces";
    pUnk->Release();

    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::FilterMapperOnly);
    // In this mode the newer class cannot be created at all.
    EXPECT_EQ(nullptr, Create<IUnknown>(CLSID_FilterMapper2, IID_IFilterMapper2, &hr));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, Create<IUnknown>(CLSID_FilterMapper, IID_IFilterMapper2, &hr));
    // The older class can still be created and only refuses the newer interface. E_NOINTERFACE
    // tells this case from a missing class.
    EXPECT_EQ(E_NOINTERFACE, hr);
    IFilterMapper* pMapper = Create<IFilterMapper>(CLSID_FilterMapper, IID_IFilterMapper);
    ASSERT_NE(nullptr, pMapper);
    IUnknown* pOther = nullptr;
    // The limit also holds for an object already created, not just at creation.
    EXPECT_EQ(E_NOINTERFACE,
              pMapper->QueryInterface(IID_IFilterMapper2, reinterpret_cast<void**>(&pOther)));
    EXPECT_EQ(nullptr, pOther);
    pMapper->Release();

    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::None);
    EXPECT_EQ(nullptr, Create<IUnknown>(CLSID_FilterMapper, IID_IFilterMapper, &hr));
    EXPECT_TRUE(FAILED(hr));

    KorvoTestResetFilterMapper();
    // The reset also restores the default mode, shown by getting the older interface from the
    // newer class.
    pMapper = Create<IFilterMapper>(CLSID_FilterMapper2, IID_IFilterMapper);
    ASSERT_NE(nullptr, pMapper);
    pMapper->Release();
}

TEST_F(FilterMapper, RefusesAggregation) {
    // Any living object will do as the outer one, because the request must be refused before the
    // outer is used.
    IUnknown* pOuter = Create<IUnknown>(CLSID_FilterMapper2, IID_IUnknown);
    ASSERT_NE(nullptr, pOuter);
    IUnknown* pInner = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_FilterMapper2, pOuter, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pInner)));
    EXPECT_EQ(nullptr, pInner);
    pOuter->Release();
}

// Modules register from whatever thread calls them; the store is one.
TEST_F(FilterMapper, ConcurrentRegistrationsAllLand) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    // Each worker reports its result as a bool, which the main thread checks once the worker has
    // finished.
    auto worker = [](int iThread) {
        IFilterMapper* pMapper = Create<IFilterMapper>(CLSID_FilterMapper, IID_IFilterMapper);
        if (!pMapper) {
            return false;
        }
        bool bOk = true;
        for (int i = 0; i < kRounds; ++i) {
            // Each thread works on a filter of its own, so no thread can remove another's record
            // and every call is expected to succeed.
            const CLSID clsid = TestFilter(static_cast<BYTE>(iThread));
            // The && chain stops at the first failure and makes no further calls, so a failure
            // would also leave the call total short.
            bOk = bOk && SUCCEEDED(pMapper->RegisterFilter(clsid, L"Racer", MERIT_NORMAL)) &&
                  SUCCEEDED(pMapper->RegisterPin(clsid, L"In", FALSE, FALSE, FALSE, FALSE,
                                                 CLSID_NULL, L"Out")) &&
                  SUCCEEDED(pMapper->UnregisterFilter(clsid));
        }
        // One last registration is not undone, which leaves exactly one record per thread.
        bOk = bOk && SUCCEEDED(pMapper->RegisterFilter(TestFilter(static_cast<BYTE>(iThread)),
                                                       L"Racer", MERIT_NORMAL));
        pMapper->Release();
        return bOk;
    };
    std::vector<std::future<bool>> done;
    for (int i = 0; i < kThreads; ++i) {
        done.push_back(std::async(std::launch::async, worker, i));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& f : done) {
        ASSERT_EQ(std::future_status::ready, f.wait_until(deadline)) << "worker hung";
        EXPECT_TRUE(f.get());
    }
    EXPECT_EQ(static_cast<size_t>(kThreads), KorvoTestFilterMapperRecords().size());
    // Each round logs three calls (register filter, register pin, unregister) and the last
    // registration adds one: 8 * (3 * 50 + 1) = 1208. A smaller number would mean that entries
    // were lost between threads.
    EXPECT_EQ(static_cast<size_t>(kThreads * (3 * kRounds + 1)),
              KorvoTestFilterMapperCalls().size());
}

}  // namespace
