#include "host/filters/PcmMediaType.h"

#include <cstring>

WAVEFORMATEX MakeWaveFormatEx(const WavFormat& format) {
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = format.wFormatTag;
    wfx.nChannels = format.nChannels;
    wfx.nSamplesPerSec = format.nSamplesPerSec;
    wfx.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wfx.nBlockAlign = format.nBlockAlign;
    wfx.wBitsPerSample = format.wBitsPerSample;
    wfx.cbSize = 0;
    return wfx;
}

bool MakePcmMediaType(const WavFormat& format, CMediaType* pmt) {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(format.nBlockAlign);
    const WAVEFORMATEX wfx = MakeWaveFormatEx(format);
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx)) != FALSE;
}

bool PcmFormatOf(const AM_MEDIA_TYPE& mt, WavFormat* pFormat) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < 16) {
        return false;
    }
    WAVEFORMATEX wfx = {};
    std::memcpy(&wfx, mt.pbFormat, mt.cbFormat < sizeof(wfx) ? mt.cbFormat : sizeof(wfx));
    if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.nChannels == 0 || wfx.nBlockAlign == 0) {
        return false;
    }
    pFormat->wFormatTag = wfx.wFormatTag;
    pFormat->nChannels = wfx.nChannels;
    pFormat->nSamplesPerSec = wfx.nSamplesPerSec;
    pFormat->nAvgBytesPerSec = wfx.nAvgBytesPerSec;
    pFormat->nBlockAlign = wfx.nBlockAlign;
    pFormat->wBitsPerSample = wfx.wBitsPerSample;
    return true;
}
