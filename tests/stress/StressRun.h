// The stress run: a mixer filter with its main input and nine mixing inputs,
// each fed by its own streaming thread, driven through many cycles of pause,
// run, pause again, flushes of mixing inputs and of the main input,
// end-of-stream, starved inputs and stop, with
// callbacks swapped and pins enumerated, looked up and (past the nine, by
// direct GetPin calls) created from other threads all the while, and mixing
// inputs disconnected and reconnected while stopped.
//
// After every stop, while nothing streams, every buffer that a mixing input
// queued is accounted for (handed to MixBuffer, discarded or dropped once, in
// order; the stop leaves none pending) and every output sample is checked
// against its main sample. A filter lives for one epoch of cycles; at its end the references
// on it, on the callbacks and the live-object count are back at their start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "StressLedger.h"

struct CStressOptions {
    uint32_t seed = 1;
    // State-change cycles to run; with soakSeconds > 0, cycles run until that
    // much time has passed instead.
    int cycles = 300;
    int soakSeconds = 0;
    // Bound of every step (a state change, a wait for streaming progress, one
    // helper call); a step that takes longer is a hang.
    int stepSeconds = 20;
};

struct CStressFigures {
    uint64_t cycles = 0;
    uint64_t epochs = 0;
    uint64_t queued = 0;                   // buffers the mixing inputs queued (each one checked)
    uint64_t mixed = 0;                    // ... of them handed to MixBuffer
    uint64_t discarded = 0;                // ... discarded by copy-path passes
    uint64_t dropped = 0;                  // ... dropped by flushes and stops
    uint64_t pendingAtEnd = 0;             // ... still pending when their filter was destroyed
    uint64_t droppedInStop = 0;            // answered S_OK unqueued while the filter stopped
    uint64_t droppedAfterEndOfStream = 0;  // answered S_OK unqueued after end-of-stream
    uint64_t refused = 0;                  // answered otherwise (flushing, stopped)
    uint64_t mainSamples = 0;
    uint64_t outputs = 0;      // output samples checked
    uint64_t flushes = 0;      // of mixing inputs, each with a new segment
    uint64_t mainFlushes = 0;  // of the main input, each with a new segment
    uint64_t stalls = 0;       // inputs starved right before a stop
    uint64_t mixEndOfStreams = 0;
    uint64_t mainEndOfStreams = 0;
    uint64_t disconnections = 0;
    uint64_t reconnections = 0;
    uint64_t callbackSwaps = 0;
    uint64_t enumerations = 0;  // full pin enumerations
    uint64_t findPins = 0;
    uint64_t extraPins = 0;  // mixing inputs made by direct GetPin calls while streaming
    double seconds = 0;
    std::chrono::milliseconds longestStep{0};
    std::string longestStepName;
};

class CStressRun {
public:
    explicit CStressRun(const CStressOptions& options) : m_options(options) {}

    // Runs every epoch; a failed step ends the run early (as a fault).
    void Execute();

    const CStressFigures& Figures() const { return m_figures; }
    CFaultLog& Faults() { return m_faults; }
    // The figures as lines of text.
    std::string Summary() const;

private:
    const CStressOptions m_options;
    CStressFigures m_figures;
    CFaultLog m_faults;
};
