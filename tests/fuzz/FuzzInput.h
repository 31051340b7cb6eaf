// CFuzzInput: reads a fuzzer's bytes as a sequence of small decisions. Past
// the end every read answers zero, so any input, the empty one included, is a
// complete script. Header-only and plain C++, so that the targets build with
// libFuzzer (clang) and with the replay driver (any compiler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The entry point every target defines; libFuzzer or the replay driver calls
// it once per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

class CFuzzInput {
public:
    CFuzzInput(const uint8_t* pb, size_t cb) : m_pb(pb), m_cb(cb) {}

    bool Empty() const { return m_i >= m_cb; }
    size_t Left() const { return m_i < m_cb ? m_cb - m_i : 0; }

    uint8_t Byte() { return m_i < m_cb ? m_pb[m_i++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // 0 .. n - 1 (n > 0).
    uint32_t Below(uint32_t n) { return n ? U32() % n : 0; }
    // A length: mostly small, sometimes one of the edges that break code.
    int32_t Length(int32_t lMax) {
        switch (Byte() % 8) {
            case 0:
                return 0;
            case 1:
                return -1 - static_cast<int32_t>(Below(1000));
            case 2:
                return INT32_MAX - static_cast<int32_t>(Below(16));
            case 3:
                return INT32_MIN + static_cast<int32_t>(Below(16));
            default:
                return static_cast<int32_t>(Below(static_cast<uint32_t>(lMax) + 1));
        }
    }
    // cb bytes (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t cb) {
        const size_t cbTake = cb < Left() ? cb : Left();
        std::vector<uint8_t> bytes(m_pb + m_i, m_pb + m_i + cbTake);
        m_i += cbTake;
        return bytes;
    }
    // Fills exactly cb bytes at pb, zeros past the end of the input.
    void Fill(void* pb, size_t cb) {
        if (cb == 0) {
            return;
        }
        const size_t cbTake = cb < Left() ? cb : Left();
        if (cbTake) {
            std::memcpy(pb, m_pb + m_i, cbTake);
        }
        std::memset(static_cast<uint8_t*>(pb) + cbTake, 0, cb - cbTake);
        m_i += cbTake;
    }

private:
    const uint8_t* m_pb;
    size_t m_cb;
    size_t m_i = 0;
};

// A failed invariant: the message on stderr, then abort, which both libFuzzer
// and the replay driver report as a crash with the input that caused it.
[[noreturn]] void FuzzCheckFailed(const char* pszFile, int iLine, const char* pszCondition);
#define FUZZ_CHECK(condition)                                \
    do {                                                     \
        if (!(condition)) {                                  \
            FuzzCheckFailed(__FILE__, __LINE__, #condition); \
        }                                                    \
    } while (0)
