// How the module's own exports are declared. On Windows the module-definition
// file names the exports; natively the module is built with hidden visibility
// and a version script, and the exports it defines itself are marked here.
#pragma once

#include "platform/platform.h"

#if defined(_WIN32)
#define KORVO_MODULE_EXPORT_API STDAPI
#else
#define KORVO_MODULE_EXPORT_API \
    EXTERN_C __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE
#endif
