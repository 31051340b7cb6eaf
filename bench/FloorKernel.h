// The floor of one mixing step: the memory work that the design asks of the
// filter's intake and pass, with nothing else around it. Per step, for each
// input: zero that input's slot of a two-slot ring and copy the input's
// buffer into it (the intake); then zero the output buffer and add every
// slot into it with 16-bit saturation (the pass and the mixer's sum).
//
// Two versions of the same work: written plainly in C++ (which the compiler
// may vectorise as it likes), and with SSE2 intrinsics for the sum. The
// benchmarks hold the filter against the SSE2 one. The buffer size is a
// multiple of 16 bytes (a 10 ms buffer of 16-bit stereo at 48 kHz is 1920).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFloorKernel {
public:
    // cInputs rings of two cbBuffer-byte slots and an output buffer, all
    // allocated here, once.
    CFloorKernel(int cInputs, size_t cbBuffer);

    // One step: apIn[k] is input k's buffer of cbBuffer bytes.
    void StepPlain(const uint8_t* const* apIn);
    void StepSse2(const uint8_t* const* apIn);

    const uint8_t* Output() const { return m_output.data(); }

private:
    uint8_t* NextSlot(size_t k);
    void Intake(const uint8_t* const* apIn);
    void SumPlain();
    void SumSse2();

    const size_t m_cbBuffer;
    std::vector<std::vector<uint8_t>> m_rings;  // two slots each
    std::vector<int> m_slots;                   // the slot each ring fills next
    std::vector<const uint8_t*> m_filled;       // the slot each ring filled last
    std::vector<uint8_t> m_output;
};
