// CPcmMixer is declared in the kit's public header, so that a host needs only
// include/korvo/ and the platform header; this header keeps the usual one
// class per file pair inside host/.
#pragma once

#include "korvo/pcm_mixer.h"
