/* mix_host.c: a complete host of the Korvo Audio Mixer filter in plain C,
 * using only the installed header korvo/korvo_mixer.h and the system's
 * DirectShow.
 *
 *   mix_host OUT.wav FIRST.wav [MORE.wav ...]
 *
 * Mixes 1 to 9 16-bit PCM WAV files of one format into OUT.wav. The graph is
 * the system's filter graph manager with its own filters:
 *
 *   File Source -> WAVE Parser (FIRST.wav) -> XForm In    (sets the pace)
 *   File Source -> WAVE Parser (FIRST.wav) -> Mixing In 00
 *   File Source -> WAVE Parser (MORE.wav)  -> Mixing In 01 ...
 *   XForm Out -> Sample Grabber (writes OUT.wav) -> Null Renderer
 *
 * With a callback registered the main input's bytes never reach the output,
 * only its timing and lengths do, so the first file is read twice: once to
 * set the pace (the mix is as long as the first file) and once to be mixed.
 * The mixing arithmetic is the host's: the C callback below adds 16-bit
 * samples with saturation.
 *
 * The filter is created through COM when it is registered (regsvr32
 * korvo_mixer.ax), and otherwise from the korvo_mixer.ax beside this program.
 *
 * Build with a C99 compiler for Windows and link ole32, oleaut32, strmiids
 * and uuid, e.g.
 *   x86_64-w64-mingw32-gcc -std=c99 -I PREFIX/include mix_host.c -o mix_host.exe \
 *       -lole32 -loleaut32 -lstrmiids -luuid
 */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <stdio.h>
#include <string.h>

/* This unit defines the mixer's identifiers: <initguid.h> comes before the
 * mixer's header (and after the system's, whose identifiers strmiids and
 * uuid define). */
#include <initguid.h>

#include "korvo/korvo_mixer.h"

/* System filters whose class identifiers the toolchain's headers lack. */
DEFINE_GUID(CLSID_KorvoExampleWaveParser, 0xd51bd5a1, 0x7548, 0x11cf, 0xa5, 0x20, 0x00, 0x80, 0xc7,
            0x7e, 0xf5, 0x8a);
DEFINE_GUID(CLSID_KorvoExampleSampleGrabber, 0xc1f400a0, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60,
            0x08, 0x03, 0x9e, 0x37);
DEFINE_GUID(CLSID_KorvoExampleNullRenderer, 0xc1f400a4, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60,
            0x08, 0x03, 0x9e, 0x37);

#define MAX_INPUTS KORVO_MIXING_INPUTS
#define COMPLETION_TIMEOUT_MS 60000

static int Fail(const char* pszWhat, HRESULT hr) {
    fprintf(stderr, "mix_host: %s (0x%08lX)\n", pszWhat, (unsigned long)hr);
    return 1;
}

static int FailFile(const char* pszPath, const char* pszWhat, HRESULT hr) {
    fprintf(stderr, "mix_host: %s: %s (0x%08lX)\n", pszPath, pszWhat, (unsigned long)hr);
    return 1;
}

/* ---- The mixing callback: IMixBufferCallback in C ---------------------- */

/* One static object: the filter never counts references to its callback, so
 * AddRef and Release have nothing to manage. */
typedef struct MixCallback {
    IMixBufferCallback iface; /* first: the interface pointer is the object */
} MixCallback;

static HRESULT STDMETHODCALLTYPE MixCallback_QueryInterface(IMixBufferCallback* This, REFIID riid,
                                                            void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IMixBufferCallback)) {
        *ppv = This;
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE MixCallback_AddRef(IMixBufferCallback* This) {
    (void)This;
    return 2;
}

static ULONG STDMETHODCALLTYPE MixCallback_Release(IMixBufferCallback* This) {
    (void)This;
    return 1;
}

static short ReadSample(const BYTE* pb) {
    return (short)(unsigned short)(pb[0] | (pb[1] << 8));
}

/* Adds one mixing buffer into the output, sample by sample, saturating each
 * sum; the output starts as zeros. Called on the main input's streaming
 * thread; it must not wait for anything. */
static HRESULT STDMETHODCALLTYPE MixCallback_MixBuffer(IMixBufferCallback* This, BYTE* pbMixData,
                                                       LONG cbMixData, LONG iMixInput,
                                                       BYTE* pbOutput, BYTE* pbWaveFormat,
                                                       LONG cbOutput) {
    LONG cb = cbMixData < cbOutput ? cbMixData : cbOutput;
    LONG i;
    (void)This;
    (void)iMixInput;
    (void)pbWaveFormat; /* every input has the output's format, checked in main */
    if (!pbMixData || !pbOutput || cb < 0) {
        return E_POINTER;
    }
    for (i = 0; i + 1 < cb; i += 2) {
        long sum = (long)ReadSample(pbOutput + i) + ReadSample(pbMixData + i);
        if (sum > 32767) {
            sum = 32767;
        } else if (sum < -32768) {
            sum = -32768;
        }
        pbOutput[i] = (BYTE)(sum & 0xff);
        pbOutput[i + 1] = (BYTE)((sum >> 8) & 0xff);
    }
    return S_OK;
}

static IMixBufferCallbackVtbl g_mixCallbackVtbl = {
    .QueryInterface = MixCallback_QueryInterface,
    .AddRef = MixCallback_AddRef,
    .Release = MixCallback_Release,
    .MixBuffer = MixCallback_MixBuffer,
};

static MixCallback g_mixCallback = {{&g_mixCallbackVtbl}};

/* ---- The output: ISampleGrabberCB in C, writing a WAV file ------------- */

typedef struct WavWriter {
    ISampleGrabberCB iface;
    FILE* pFile;
    unsigned long cbData;
    BOOL bWriteFailed;
} WavWriter;

static HRESULT STDMETHODCALLTYPE WavWriter_QueryInterface(ISampleGrabberCB* This, REFIID riid,
                                                          void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_ISampleGrabberCB)) {
        *ppv = This;
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

/* Static as well; the grabber's references need no counting. */
static ULONG STDMETHODCALLTYPE WavWriter_AddRef(ISampleGrabberCB* This) {
    (void)This;
    return 2;
}

static ULONG STDMETHODCALLTYPE WavWriter_Release(ISampleGrabberCB* This) {
    (void)This;
    return 1;
}

/* Each output sample, on the streaming thread, in stream order. */
static HRESULT STDMETHODCALLTYPE WavWriter_SampleCB(ISampleGrabberCB* This, double sampleTime,
                                                    IMediaSample* pSample) {
    WavWriter* pWriter = (WavWriter*)This;
    BYTE* pb = NULL;
    long cb = IMediaSample_GetActualDataLength(pSample);
    (void)sampleTime;
    if (FAILED(IMediaSample_GetPointer(pSample, &pb)) || cb <= 0) {
        return S_OK;
    }
    if (fwrite(pb, 1, (size_t)cb, pWriter->pFile) != (size_t)cb) {
        pWriter->bWriteFailed = TRUE;
    }
    pWriter->cbData += (unsigned long)cb;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE WavWriter_BufferCB(ISampleGrabberCB* This, double sampleTime,
                                                    BYTE* pBuffer, LONG cbBuffer) {
    (void)This;
    (void)sampleTime;
    (void)pBuffer;
    (void)cbBuffer;
    return E_NOTIMPL; /* SetCallback asks for SampleCB */
}

static ISampleGrabberCBVtbl g_wavWriterVtbl = {
    .QueryInterface = WavWriter_QueryInterface,
    .AddRef = WavWriter_AddRef,
    .Release = WavWriter_Release,
    .SampleCB = WavWriter_SampleCB,
    .BufferCB = WavWriter_BufferCB,
};

static void Put16(BYTE* pb, unsigned long v) {
    pb[0] = (BYTE)(v & 0xff);
    pb[1] = (BYTE)((v >> 8) & 0xff);
}

static void Put32(BYTE* pb, unsigned long v) {
    Put16(pb, v & 0xffff);
    Put16(pb + 2, (v >> 16) & 0xffff);
}

/* The 44-byte header of a PCM WAV file with cbData bytes of samples. */
static BOOL WriteWavHeader(FILE* pFile, const WAVEFORMATEX* pwfx, unsigned long cbData) {
    BYTE header[44];
    memcpy(header, "RIFF", 4);
    Put32(header + 4, 36 + cbData);
    memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, WAVE_FORMAT_PCM);
    Put16(header + 22, pwfx->nChannels);
    Put32(header + 24, pwfx->nSamplesPerSec);
    Put32(header + 28, pwfx->nAvgBytesPerSec);
    Put16(header + 32, pwfx->nBlockAlign);
    Put16(header + 34, pwfx->wBitsPerSample);
    memcpy(header + 36, "data", 4);
    Put32(header + 40, cbData);
    return fseek(pFile, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof(header), pFile) == 44;
}

/* ---- Graph helpers ----------------------------------------------------- */

/* The pin of pFilter with the given direction and, when pszName is not
 * NULL, that name (enumerated, since FindPin does not know every mixer pin
 * name). The caller releases it. */
static IPin* FindPinOf(IBaseFilter* pFilter, PIN_DIRECTION dir, const WCHAR* pszName) {
    IEnumPins* pEnum = NULL;
    IPin* pPin = NULL;
    if (FAILED(IBaseFilter_EnumPins(pFilter, &pEnum))) {
        return NULL;
    }
    while (IEnumPins_Next(pEnum, 1, &pPin, NULL) == S_OK) {
        PIN_INFO info;
        if (SUCCEEDED(IPin_QueryPinInfo(pPin, &info))) {
            BOOL bMatch = info.dir == dir && (!pszName || lstrcmpW(info.achName, pszName) == 0);
            if (info.pFilter) {
                IBaseFilter_Release(info.pFilter);
            }
            if (bMatch) {
                IEnumPins_Release(pEnum);
                return pPin;
            }
        }
        IPin_Release(pPin);
        pPin = NULL;
    }
    IEnumPins_Release(pEnum);
    return NULL;
}

/* Connects pFrom's output (the named one, or its first) to pTo's input. */
static HRESULT ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pFrom, const WCHAR* pszOut,
                              IBaseFilter* pTo, const WCHAR* pszIn) {
    IPin* pOut = FindPinOf(pFrom, PINDIR_OUTPUT, pszOut);
    IPin* pIn = FindPinOf(pTo, PINDIR_INPUT, pszIn);
    HRESULT hr = pOut && pIn ? IGraphBuilder_ConnectDirect(pGraph, pOut, pIn, NULL) : E_FAIL;
    if (pOut) {
        IPin_Release(pOut);
    }
    if (pIn) {
        IPin_Release(pIn);
    }
    return hr;
}

/* Creates a system filter and adds it to the graph; the caller releases it. */
static HRESULT AddFilter(IGraphBuilder* pGraph, REFCLSID clsid, const WCHAR* pszName,
                         IBaseFilter** ppFilter) {
    HRESULT hr =
        CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void**)ppFilter);
    if (SUCCEEDED(hr)) {
        hr = IGraphBuilder_AddFilter(pGraph, *ppFilter, pszName);
    }
    return hr;
}

/* File Source (Async.) reading pszPath, and a WAVE Parser behind it. The
 * caller releases *ppParser. */
static HRESULT AddWaveFile(IGraphBuilder* pGraph, const char* pszPath, IBaseFilter** ppParser) {
    WCHAR szPath[MAX_PATH];
    IBaseFilter* pSource = NULL;
    IFileSourceFilter* pFileSource = NULL;
    HRESULT hr;
    *ppParser = NULL;
    if (!MultiByteToWideChar(CP_ACP, 0, pszPath, -1, szPath, MAX_PATH)) {
        return E_INVALIDARG;
    }
    hr = AddFilter(pGraph, &CLSID_AsyncReader, NULL, &pSource);
    if (SUCCEEDED(hr)) {
        hr = IBaseFilter_QueryInterface(pSource, &IID_IFileSourceFilter, (void**)&pFileSource);
    }
    if (SUCCEEDED(hr)) {
        hr = IFileSourceFilter_Load(pFileSource, szPath, NULL);
        IFileSourceFilter_Release(pFileSource);
    }
    if (SUCCEEDED(hr)) {
        hr = AddFilter(pGraph, &CLSID_KorvoExampleWaveParser, NULL, ppParser);
    }
    if (SUCCEEDED(hr)) {
        hr = ConnectFilters(pGraph, pSource, NULL, *ppParser, NULL);
    }
    if (pSource) {
        IBaseFilter_Release(pSource); /* the graph holds it */
    }
    return hr;
}

/* The mixer through COM if it is registered, else from the korvo_mixer.ax
 * beside this program. A module loaded here stays loaded until the process
 * ends, after every object of it is gone. */
static HRESULT CreateMixer(IBaseFilter** ppMixer) {
    typedef HRESULT(STDAPICALLTYPE * PFN_GETCLASSOBJECT)(REFCLSID, REFIID, void**);
    static const WCHAR kszModule[] = L"korvo_mixer.ax";
    WCHAR szPath[MAX_PATH];
    WCHAR* pszName;
    HMODULE hModule;
    PFN_GETCLASSOBJECT pfnGetClassObject;
    IClassFactory* pFactory = NULL;
    HRESULT hr = CoCreateInstance(&CLSID_KorvoAudioMixerFilter, NULL, CLSCTX_INPROC_SERVER,
                                  &IID_IBaseFilter, (void**)ppMixer);
    if (hr != REGDB_E_CLASSNOTREG) {
        return hr;
    }
    if (!GetModuleFileNameW(NULL, szPath, MAX_PATH) || !(pszName = wcsrchr(szPath, L'\\')) ||
        pszName + sizeof(kszModule) / sizeof(WCHAR) >= szPath + MAX_PATH) {
        return E_FAIL;
    }
    memcpy(pszName + 1, kszModule, sizeof(kszModule));
    hModule = LoadLibraryW(szPath);
    /* Through void (*)(void), the one function pointer type any other is
     * cast from without complaint. */
    pfnGetClassObject =
        hModule ? (PFN_GETCLASSOBJECT)(void (*)(void))GetProcAddress(hModule, "DllGetClassObject")
                : NULL;
    if (!pfnGetClassObject) {
        return REGDB_E_CLASSNOTREG;
    }
    hr = pfnGetClassObject(&CLSID_KorvoAudioMixerFilter, &IID_IClassFactory, (void**)&pFactory);
    if (SUCCEEDED(hr)) {
        hr = IClassFactory_CreateInstance(pFactory, NULL, &IID_IBaseFilter, (void**)ppMixer);
        IClassFactory_Release(pFactory);
    }
    return hr;
}

/* Waits for the end of the stream: EC_COMPLETE, or an abort, or the time
 * limit. Events are read with GetEvent, which never answers with an earlier
 * run's completion. */
static HRESULT WaitForCompletion(IMediaEventEx* pEvents) {
    DWORD dwStart = GetTickCount();
    while (GetTickCount() - dwStart < COMPLETION_TIMEOUT_MS) {
        long code = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        if (IMediaEventEx_GetEvent(pEvents, &code, &p1, &p2, 100) != S_OK) {
            continue;
        }
        IMediaEventEx_FreeEventParams(pEvents, code, p1, p2);
        if (code == EC_COMPLETE) {
            return S_OK;
        }
        if (code == EC_ERRORABORT || code == EC_USERABORT) {
            return code == EC_ERRORABORT ? (HRESULT)p1 : E_ABORT;
        }
    }
    return VFW_E_TIMEOUT;
}

/* ---- The mix ----------------------------------------------------------- */

typedef struct Graph {
    IGraphBuilder* pGraph;
    IMediaControl* pControl;
    IMediaEventEx* pEvents;
    IBaseFilter* pMixer;
    IKorvoAudioMixerCallback* pMixerControl;
    IBaseFilter* pGrabberFilter;
    ISampleGrabber* pGrabber;
    IBaseFilter* pRenderer;
    IBaseFilter* apParsers[MAX_INPUTS + 1];
} Graph;

static void ReleaseGraph(Graph* g) {
    int k;
    for (k = 0; k <= MAX_INPUTS; ++k) {
        if (g->apParsers[k]) {
            IBaseFilter_Release(g->apParsers[k]);
        }
    }
    if (g->pRenderer) {
        IBaseFilter_Release(g->pRenderer);
    }
    if (g->pGrabber) {
        ISampleGrabber_Release(g->pGrabber);
    }
    if (g->pGrabberFilter) {
        IBaseFilter_Release(g->pGrabberFilter);
    }
    if (g->pMixerControl) {
        IKorvoAudioMixerCallback_Release(g->pMixerControl);
    }
    if (g->pMixer) {
        IBaseFilter_Release(g->pMixer);
    }
    if (g->pEvents) {
        IMediaEventEx_Release(g->pEvents);
    }
    if (g->pControl) {
        IMediaControl_Release(g->pControl);
    }
    if (g->pGraph) {
        IGraphBuilder_Release(g->pGraph); /* the graph's last reference lets the filters go */
    }
}

/* Builds the graph: the pacing file on the main input, then the output chain,
 * then every file on its mixing input. */
static int BuildGraph(Graph* g, int cFiles, char** ppszFiles, WavWriter* pWriter) {
    IMediaFilter* pMediaFilter = NULL;
    AM_MEDIA_TYPE mt;
    HRESULT hr;
    int k;

    hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder,
                          (void**)&g->pGraph);
    if (FAILED(hr)) {
        return Fail("no filter graph", hr);
    }
    IGraphBuilder_QueryInterface(g->pGraph, &IID_IMediaControl, (void**)&g->pControl);
    IGraphBuilder_QueryInterface(g->pGraph, &IID_IMediaEventEx, (void**)&g->pEvents);
    if (SUCCEEDED(
            IGraphBuilder_QueryInterface(g->pGraph, &IID_IMediaFilter, (void**)&pMediaFilter))) {
        IMediaFilter_SetSyncSource(pMediaFilter, NULL); /* no clock: as fast as the files go */
        IMediaFilter_Release(pMediaFilter);
    }
    if (!g->pControl || !g->pEvents) {
        return Fail("no graph control", E_NOINTERFACE);
    }

    hr = CreateMixer(&g->pMixer);
    if (FAILED(hr)) {
        return Fail("no Korvo Audio Mixer filter (not registered, none beside the program)", hr);
    }
    hr = IGraphBuilder_AddFilter(g->pGraph, g->pMixer, L"Korvo Audio Mixer");
    if (SUCCEEDED(hr)) {
        hr = IBaseFilter_QueryInterface(g->pMixer, &IID_IKorvoAudioMixerCallback,
                                        (void**)&g->pMixerControl);
    }
    if (FAILED(hr)) {
        return Fail("cannot add the mixer", hr);
    }

    hr = AddWaveFile(g->pGraph, ppszFiles[0], &g->apParsers[0]);
    if (SUCCEEDED(hr)) {
        hr = ConnectFilters(g->pGraph, g->apParsers[0], NULL, g->pMixer, L"XForm In");
    }
    if (FAILED(hr)) {
        return FailFile(ppszFiles[0], "cannot read it into the main input", hr);
    }

    /* The grabber passes on only 16-bit PCM audio, the one format the
     * callback mixes. */
    hr = AddFilter(g->pGraph, &CLSID_KorvoExampleSampleGrabber, L"Output", &g->pGrabberFilter);
    if (SUCCEEDED(hr)) {
        hr = IBaseFilter_QueryInterface(g->pGrabberFilter, &IID_ISampleGrabber,
                                        (void**)&g->pGrabber);
    }
    if (SUCCEEDED(hr)) {
        memset(&mt, 0, sizeof(mt));
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        hr = ISampleGrabber_SetMediaType(g->pGrabber, &mt);
    }
    if (SUCCEEDED(hr)) {
        hr = ISampleGrabber_SetCallback(g->pGrabber, &pWriter->iface, 0 /* SampleCB */);
    }
    if (SUCCEEDED(hr)) {
        hr = AddFilter(g->pGraph, &CLSID_KorvoExampleNullRenderer, NULL, &g->pRenderer);
    }
    if (SUCCEEDED(hr)) {
        hr = ConnectFilters(g->pGraph, g->pMixer, L"XForm Out", g->pGrabberFilter, NULL);
    }
    if (SUCCEEDED(hr)) {
        hr = ConnectFilters(g->pGraph, g->pGrabberFilter, NULL, g->pRenderer, NULL);
    }
    if (FAILED(hr)) {
        return Fail("cannot connect the output", hr);
    }

    for (k = 0; k < cFiles; ++k) {
        WCHAR szPin[] = L"Mixing In 00";
        szPin[11] = (WCHAR)(L'0' + k);
        hr = AddWaveFile(g->pGraph, ppszFiles[k], &g->apParsers[k + 1]);
        if (SUCCEEDED(hr)) {
            hr = ConnectFilters(g->pGraph, g->apParsers[k + 1], NULL, g->pMixer, szPin);
        }
        if (FAILED(hr)) {
            return FailFile(ppszFiles[k], "cannot read it into a mixing input", hr);
        }
    }
    return 0;
}

/* Every input must have the output's format: nothing converts, and the
 * callback adds bytes as 16-bit samples. */
static int CheckFormats(Graph* g, int cFiles, WAVEFORMATEX* pwfxOut) {
    AM_MEDIA_TYPE mt;
    int k;
    for (k = 0; k <= cFiles; ++k) {
        IPin* pPin = FindPinOf(g->apParsers[k], PINDIR_OUTPUT, NULL);
        HRESULT hr = pPin ? IPin_ConnectionMediaType(pPin, &mt) : E_FAIL;
        BOOL bSame;
        if (pPin) {
            IPin_Release(pPin);
        }
        if (FAILED(hr)) {
            return Fail("no connection type", hr);
        }
        if (k == 0) {
            memcpy(pwfxOut, mt.pbFormat, sizeof(PCMWAVEFORMAT));
            pwfxOut->cbSize = 0;
        }
        bSame = mt.cbFormat >= sizeof(PCMWAVEFORMAT) &&
                memcmp(pwfxOut, mt.pbFormat, sizeof(PCMWAVEFORMAT)) == 0;
        CoTaskMemFree(mt.pbFormat);
        if (mt.pUnk) {
            IUnknown_Release(mt.pUnk);
        }
        if (!bSame) {
            return Fail("the files differ in format", VFW_E_TYPE_NOT_ACCEPTED);
        }
    }
    if (pwfxOut->wFormatTag != WAVE_FORMAT_PCM || pwfxOut->wBitsPerSample != 16) {
        return Fail("only 16-bit PCM is mixed here", VFW_E_TYPE_NOT_ACCEPTED);
    }
    return 0;
}

static int Mix(const char* pszOut, int cFiles, char** ppszFiles) {
    Graph g;
    WavWriter writer;
    WAVEFORMATEX wfx;
    HRESULT hr;
    int rc;

    memset(&g, 0, sizeof(g));
    memset(&writer, 0, sizeof(writer));
    writer.iface.lpVtbl = &g_wavWriterVtbl;
    writer.pFile = fopen(pszOut, "wb");
    if (!writer.pFile) {
        return FailFile(pszOut, "cannot create it", E_ACCESSDENIED);
    }

    rc = BuildGraph(&g, cFiles, ppszFiles, &writer);
    if (rc == 0) {
        rc = CheckFormats(&g, cFiles, &wfx);
    }
    if (rc == 0 && !WriteWavHeader(writer.pFile, &wfx, 0)) {
        rc = Fail("cannot write the output", E_FAIL);
    }
    if (rc == 0) {
        /* Any time, also while running; the filter does not count the
         * reference, so the callback must outlive its registration. */
        IKorvoAudioMixerCallback_SetMixCallback(g.pMixerControl, &g_mixCallback.iface);
        hr = IMediaControl_Run(g.pControl); /* S_FALSE: it completes on its own threads */
        if (SUCCEEDED(hr)) {
            hr = WaitForCompletion(g.pEvents);
        }
        IMediaControl_Stop(g.pControl);
        /* Once it returns, no mixing pass uses the callback any more. */
        IKorvoAudioMixerCallback_SetMixCallback(g.pMixerControl, NULL);
        if (FAILED(hr)) {
            rc = Fail("mixing did not complete", hr);
        }
    }
    ReleaseGraph(&g);

    if (rc == 0 && (writer.bWriteFailed || !WriteWavHeader(writer.pFile, &wfx, writer.cbData))) {
        rc = Fail("cannot write the output", E_FAIL);
    }
    if (fclose(writer.pFile) != 0 && rc == 0) {
        rc = Fail("cannot write the output", E_FAIL);
    }
    if (rc == 0) {
        printf("mix_host: %s: %d input(s), %lu Hz, %u channel(s), %lu frames\n", pszOut, cFiles,
               (unsigned long)wfx.nSamplesPerSec, (unsigned)wfx.nChannels,
               writer.cbData / wfx.nBlockAlign);
    } else {
        remove(pszOut);
    }
    return rc;
}

int main(int argc, char** argv) {
    HRESULT hr;
    int rc;
    if (argc < 3 || argc > 2 + MAX_INPUTS) {
        fprintf(stderr,
                "usage: mix_host OUT.wav FIRST.wav [MORE.wav ...] (1 to %d 16-bit PCM "
                "files of one format; the mix is as long as the first)\n",
                MAX_INPUTS);
        return 2;
    }
    hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        return Fail("no COM", hr);
    }
    rc = Mix(argv[1], argc - 2, argv + 2);
    CoUninitialize();
    return rc;
}
