// korvo-mix --stats: the mixer's figures after the mix, one row per input,
// and with --threaded which input held the mix back.
#pragma once

#include <string>

#include "host/graph/MixGraph.h"

// The index of the input whose buffers the mixing pass waited for longest in
// all, or -1 when no pass waited.
int InputThatHeldTheMixBack(const MixGraphResult& result);

// The table, ending with a newline: a header, a row per input (numbered from
// 1, as -g and -m count), a line for the filter, and with bThreaded a line
// naming InputThatHeldTheMixBack (or saying that none did).
std::string MixStatisticsTable(const MixGraphResult& result, bool bThreaded);
