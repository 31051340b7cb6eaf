// The former name of testkit/SampleDesc.h and CSampleDesc, kept only until the
// suites that still use it have moved over; then this file goes.
#pragma once

#include "testkit/SampleDesc.h"

using CSampleSpec = CSampleDesc;
