// The module's registration exports. The work is AMovieDllRegisterServer2's,
// driven by the factory template table.
#include "dsbase/module/FilterRegistration.h"
#include "module/ModuleExport.h"

KORVO_MODULE_EXPORT_API DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

KORVO_MODULE_EXPORT_API DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
