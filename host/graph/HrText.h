// An HRESULT as messages show it: "0x8004020B".
#pragma once

#include <string>

#include "platform/platform.h"

std::string HrText(HRESULT hr);
