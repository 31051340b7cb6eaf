// CMixerFigures: what the property page shows of one mixer at one refresh,
// read through the filter's public interfaces only. The statistics and the
// settings come from IKorvoAudioMixerStatistics, which takes no lock that
// streaming holds; the connected formats from the mixing inputs' pins, whose
// lock is the filter's, so they are read again only while the filter is
// stopped (connections change only then) or for an input that connected
// since the last refresh.
//
// Used on the page's thread only.
#pragma once

#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

class CMixerFigures {
public:
    // Reads the figures of the filter behind pStatistics; pFilter (the same
    // object's IBaseFilter, may be NULL: the formats then read "connected")
    // gives the formats. The failure of the first figure that cannot be read;
    // the figures held before stay then.
    HRESULT Read(IKorvoAudioMixerStatistics* pStatistics, IBaseFilter* pFilter);
    // Forgets the formats, for another filter.
    void Clear();

    const KORVO_MIXER_FILTER_STATISTICS& Filter() const { return m_filter; }
    // One per mixing input, in position order (as many as the filter has).
    const std::vector<KORVO_MIXER_INPUT_STATISTICS>& Inputs() const { return m_inputs; }
    // Input k's connected format in words, "not connected" when it is not.
    const std::wstring& FormatText(size_t k) const { return m_formats[k].text; }
    DWORD MaxWait() const { return m_dwMaxWait; }
    bool IsStrictFormat() const { return m_bStrict; }

private:
    struct CFormat {
        bool bKnown = false;  // text holds the format of the connection in place
        std::wstring text;
    };

    // The format of mixing input k, read from its pin.
    static std::wstring ReadFormat(IBaseFilter* pFilter, LONG k);

    KORVO_MIXER_FILTER_STATISTICS m_filter = {};
    std::vector<KORVO_MIXER_INPUT_STATISTICS> m_inputs;
    std::vector<CFormat> m_formats;
    DWORD m_dwMaxWait = INFINITE;
    bool m_bStrict = false;
};
