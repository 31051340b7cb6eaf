// COM runtime behaviour that the module and the host rely on, the same on
// the native runtime and on Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// An identifier no system registers.
const CLSID kUnknownClass = {
    0x5c0b4d1e, 0x7a2f, 0x4e61, {0x9d, 0x3a, 0x21, 0x44, 0x6b, 0x0f, 0x8e, 0x17}};

// Runs body on a thread of its own (COM initialisation is per thread) and
// fails instead of hanging if it does not finish.
template <typename Body>
void RunOnFreshThread(Body body) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool bFinished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!bFinished) {
        thread.detach();
        FAIL() << "thread did not finish";
    }
    thread.join();
    done.get();
}

TEST(ComRuntime, StringFromGuid2WritesTheBracedUppercaseForm) {
    const struct {
        GUID guid;
        const wchar_t* text;
    } cases[] = {
        {GUID_NULL, L"{00000000-0000-0000-0000-000000000000}"},
        {IID_IUnknown, L"{00000000-0000-0000-C000-000000000046}"},
        {{0x16ae1840, 0xc991, 0x47d5, {0x8b, 0x8e, 0xc5, 0xf1, 0xc6, 0x44, 0x4f, 0xcb}},
         L"{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}"},
        {{0xffffffff, 0xabcd, 0x0001, {0x00, 0xff, 0x10, 0x0a, 0xb0, 0x0c, 0xde, 0x0f}},
         L"{FFFFFFFF-ABCD-0001-00FF-100AB00CDE0F}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + 38));
        WCHAR text[64];
        for (WCHAR& ch : text) {
            ch = L'#';
        }
        EXPECT_EQ(StringFromGUID2(c.guid, text, 64), 39);
        EXPECT_EQ(std::wstring(text), std::wstring(c.text));
        EXPECT_EQ(text[39], L'#');  // nothing written past the terminator
    }
}

TEST(ComRuntime, StringFromGuid2NeedsRoomForTheTerminator) {
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 39), 39);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 38), 0);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 0), 0);
}

TEST(ComRuntime, InitialisationIsCountedPerThread) {
    RunOnFreshThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        // The other model is refused and not counted.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // Another thread starts from zero.
        RunOnFreshThread([] {
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            CoUninitialize();
        });
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();
        // Fully uninitialised: the next call is the first again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

TEST(ComRuntime, CreatingAnUnknownClassAnswersClassNotRegistered) {
    RunOnFreshThread([] {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        void* pv = &pv;  // must come back NULL
        EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(pv, nullptr);
        pv = &pv;
        EXPECT_EQ(
            CoGetClassObject(kUnknownClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &pv),
            REGDB_E_CLASSNOTREG);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(
            CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
        CoUninitialize();
    });
}

TEST(ComRuntime, TaskMemoryKeepsItsContentsWhenResized) {
    auto* pb = static_cast<BYTE*>(CoTaskMemAlloc(16));
    ASSERT_NE(pb, nullptr);
    for (int i = 0; i < 16; ++i) {
        pb[i] = static_cast<BYTE>(i);
    }
    pb = static_cast<BYTE*>(CoTaskMemRealloc(pb, 4096));
    ASSERT_NE(pb, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pb[i], i);
    }
    CoTaskMemFree(pb);
    CoTaskMemFree(nullptr);
}

}  // namespace
