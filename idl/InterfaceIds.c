/* The one unit of a Windows build that defines the identifiers which
 * include/korvo/korvo_mixer.h declares. Compiled as strict C99, which keeps the
 * header usable from C hosts as well. The system headers come first, so that
 * <initguid.h> defines only the mixer's identifiers here. */
#include <windows.h>
#include <objbase.h>

#include <initguid.h>

#include "korvo/korvo_mixer.h"
