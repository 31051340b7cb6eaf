// Host kit: CWavWriterFilter, a renderer that writes the PCM stream on its
// input pin ("In") into a WAV file, for a host that wants the mix on disk.
//
//   CWavWriterFilter* pWriter = NULL;
//   hr = CWavWriterFilter::Create("mix.wav", &format, &pWriter);  // one reference
//   hr = pGraph->AddFilter(pWriter, L"WAV writer");
//   hr = pGraph->ConnectDirect(pMixerOut, pWriter->InputPin(), NULL);
//
// The file is created when the filter leaves State_Stopped and completed at
// end-of-stream; the filter then sends EC_COMPLETE once it runs (it holds one
// that came while paused until its Run, as Wine's graph manager drops events
// queued before it runs). A write failure sends EC_ERRORABORT; LastError says
// why. IsComplete and BytesWritten may be read from any thread, which is how
// a host without a graph manager (the native build) waits for the end.
//
// Part of the host kit: link KorvoMixer::host (or KorvoMixer::host_filters).
#pragma once

#include "host/filters/WavWriterFilter.h"
