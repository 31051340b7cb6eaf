/*
 * Formats the figures that a mix left in MixGraphResult as the text for --stats. The table takes a
 * row per input, then the filter's totals, and for a threaded mix a closing line built on
 * InputThatHeldTheMixBack. Nothing is kept between calls and the result is only read, so the table
 * can also be made for a mix that failed.
 */
#include "tools/korvo-mix/MixStatistics.h"

#include <cstdio>

namespace {

// rt counts units of 100 ns, 10000 to the millisecond: 25000 gives 2.5.
double Milliseconds(LONGLONG rt) {
    return static_cast<double>(rt) / 10000.0;
}

// Folds five separate counters into the table's one "dropped" column; cLate is not among them and
// has its own column.
LONGLONG RemovedUnread(const KORVO_MIXER_INPUT_STATISTICS& s) {
    return s.cDiscarded + s.cDroppedByFlush + s.cDroppedByStop + s.cDroppedByDisconnection +
           s.cDroppedLate;
}

}  // namespace

int InputThatHeldTheMixBack(const MixGraphResult& result) {
    int iHeld = -1;
    LONGLONG rtMost = 0;
    for (size_t k = 0; k < result.inputStatistics.size(); ++k) {
        // Strictly greater, starting from 0: an input that never waited is not chosen, and a tie
        // goes to the lower index. Waits of 0, 300 and 300 give index 1.
        if (result.inputStatistics[k].rtWaited > rtMost) {
            rtMost = result.inputStatistics[k].rtWaited;
            iHeld = static_cast<int>(k);
        }
    }
    return iHeld;
}

std::string MixStatisticsTable(const MixGraphResult& result, bool bThreaded) {
    std::string text =
        "input   queued    mixed  dropped    waits  waited ms longest ms    holds  held ms     "
        "late\n";
    char line[256];
    for (size_t k = 0; k < result.inputStatistics.size(); ++k) {
        const KORVO_MIXER_INPUT_STATISTICS& s = result.inputStatistics[k];
        // The widths match the header's columns, so change both together. The casts make the
        // arguments fit %lld whatever type LONGLONG is.
        std::snprintf(line, sizeof(line),
                      "%5zu %8lld %8lld %8lld %8lld %10.1f %10.1f %8lld %8.1f %8lld\n", k + 1,
                      static_cast<long long>(s.cQueued), static_cast<long long>(s.cMixed),
                      static_cast<long long>(RemovedUnread(s)), static_cast<long long>(s.cWaits),
                      Milliseconds(s.rtWaited), Milliseconds(s.rtLongestWait),
                      static_cast<long long>(s.cHolds), Milliseconds(s.rtHeld),
                      static_cast<long long>(s.cLate));
        text += line;
    }
    const KORVO_MIXER_FILTER_STATISTICS& f = result.filterStatistics;
    std::snprintf(line, sizeof(line),
                  "mixer: %lld passes, %lld delivered, longest pass wait %.1f ms\n",
                  static_cast<long long>(f.cPasses), static_cast<long long>(f.cDelivered),
                  Milliseconds(f.rtLongestPassWait));
    text += line;
    if (bThreaded) {
        const int iHeld = InputThatHeldTheMixBack(result);
        if (iHeld < 0) {
            text += "no input held the mix back\n";
        } else {
            // iHeld is not negative here, so the cast to size_t keeps its value.
            const KORVO_MIXER_INPUT_STATISTICS& s =
                result.inputStatistics[static_cast<size_t>(iHeld)];
            std::snprintf(line, sizeof(line),
                          "input %d held the mix back most: %.1f ms in %lld waits (longest %.1f "
                          "ms)\n",
                          iHeld + 1, Milliseconds(s.rtWaited), static_cast<long long>(s.cWaits),
                          Milliseconds(s.rtLongestWait));
            text += line;
        }
    }
    return text;
}
