// The mixer module's table and setup data over a fake object, for building a
// loadable module before the filter library exists.
#include <new>

#include "korvo/korvo_mixer.h"
#include "module/FilterSetup.h"
#include "tests/module/FakeClasses.h"

namespace {

CUnknown* WINAPI CreateStandIn(LPUNKNOWN pUnkOuter, HRESULT* /*phr*/) {
    return new (std::nothrow) CFakeObject(pUnkOuter);
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {g_wszKorvoMixerName, &CLSID_KorvoAudioMixerFilter, CreateStandIn, nullptr, &g_sudKorvoMixer},
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
