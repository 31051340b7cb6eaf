// CMixerBench: one mixer filter wired to fake peer pins, without a graph:
// the main input fed by an upstream fake, the output delivering to a
// downstream fake, mixing inputs fed by further upstream fakes. Each step is a
// separate call answering its HRESULT, so that a test can make any one of them
// the step under test (the fault suite arms an allocation failure around it).
// The bench itself allocates nothing between steps.
//
// The destructor stops the filter, breaks every connection on both ends and
// releases the filter; Close() does the same early and answers whether every
// reference the filter took on the fakes came back.
#pragma once

#include "testkit/FakePeerPin.h"
#include "dsbase/MediaType.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "mixpin/MixingInputPin.h"
#include "platform/platform.h"
#include "testkit/MixerStatistics.h"

class CMixerBench {
public:
    static constexpr int kMixPeers = 3;
    // Buffer size of the main input's allocator, so of the output's.
    static constexpr LONG kBufferBytes = 400;

    // Creates the filter (one reference, held by the bench); Mixer() is NULL
    // when it cannot be created.
    CMixerBench();
    ~CMixerBench();
    CMixerBench(const CMixerBench&) = delete;
    CMixerBench& operator=(const CMixerBench&) = delete;

    CKorvoAudioMixerFilter* Mixer() const { return m_pMixer; }
    IBaseFilter* Filter() const { return m_pMixer; }
    // The pin at position n, or NULL (creating it as GetPin does).
    IPin* Pin(int n) const;
    IMemInputPin* MemInput(int n) const;
    CMixerFilterMixingInputPin* MixPin(int k) const;
    // Mixing input k's figures, as a host reads them.
    KORVO_MIXER_INPUT_STATISTICS InputStats(int k) const { return MixInputStatistics(Filter(), k); }

    CFakePeerPin& MainPeer() { return m_mainPeer; }
    CFakePeerPin& OutputPeer() { return m_outputPeer; }
    CFakePeerPin& MixPeer(int i) { return m_mixPeers[i]; }

    // The main input from MainPeer with mt, then, as an upstream pin does,
    // the main input's allocator set to one buffer of kBufferBytes and
    // notified back.
    HRESULT ConnectMain(const CMediaType& mt);
    HRESULT ConnectMain();  // PcmType()
    // The output to OutputPeer with the main input's type (allocator
    // negotiation included).
    HRESULT ConnectOutput();
    // Mixing input k from MixPeer(i) with mt.
    HRESULT ConnectMix(int k, int i, const CMediaType& mt);
    // Main input and output, then mixing inputs 0 .. cMix - 1 from MixPeer(0
    // ...) with the main type.
    HRESULT ConnectAll(int cMix);

    // PCM stereo 16-bit 44.1 kHz, made once with the bench, so that a step
    // that uses it allocates no type of the test's own.
    const CMediaType& PcmType() const { return m_mtPcm; }

    // Disconnects the mixer's pin at position n and the peer on its other end.
    HRESULT Disconnect(int n);

    // Stops, disconnects everything, releases the filter. TRUE when all fakes
    // are back at zero references.
    bool Close();

private:
    CFakePeerPin* PeerOf(int n);

    CKorvoAudioMixerFilter* m_pMixer = NULL;  // one reference
    const CMediaType m_mtPcm;
    CFakePeerPin m_mainPeer{PINDIR_OUTPUT};
    CFakePeerPin m_outputPeer{PINDIR_INPUT};
    CFakePeerPin m_mixPeers[kMixPeers] = {CFakePeerPin(PINDIR_OUTPUT), CFakePeerPin(PINDIR_OUTPUT),
                                          CFakePeerPin(PINDIR_OUTPUT)};
    // Which peer feeds mixing input k (index into m_mixPeers), -1 for none;
    // for the first few positions only.
    int m_aiMixPeerOf[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
