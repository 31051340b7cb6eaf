// The page's size in pixels, which IPropertyPage::GetPageInfo answers before
// the dialog exists: its template's size in dialog units, converted with the
// base units of the template's font on the screen (the average width of the
// letters and the height of a line, as the system converts a dialog's units).
#pragma once

#include "platform/platform.h"

SIZE PageSizeInPixels();
