// Filter setup records: the constant data a module hands to the filter mapper
// when it registers its filters (AMOVIESETUP_FILTER, AMOVIESETUP_PIN,
// AMOVIESETUP_MEDIATYPE). The pin and media-type records have the mapper's own
// layouts (REGFILTERPINS, REGPINTYPES), so a pin array can go to
// IFilterMapper2::RegisterFilter unchanged. The platform layer declares them
// on both targets, since the Windows headers lack them.
#pragma once

#include "platform/platform.h"
