// Identifiers of the property page's dialog template and its controls, shared
// by the template (MixerPropertyPage.rc, compiled into the module by windres)
// and the code that fills the controls. Preprocessor definitions only, which
// both the resource compiler and C++ read.
#pragma once

#define IDD_KORVO_MIXER_PAGE 200

// The dialog's size in dialog units, which the page also answers in
// IPropertyPage::GetPageInfo (in pixels, for the template's font).
#define KORVO_PAGE_WIDTH_DLU 460
#define KORVO_PAGE_HEIGHT_DLU 200
#define KORVO_PAGE_FONT_POINTS 8
#define KORVO_PAGE_FONT_FACE "MS Shell Dlg"

// A row per mixing input (a report-style list view).
#define IDC_KORVO_INPUTS 1001
// The filter's line: the mixing path, and the passes.
#define IDC_KORVO_MIX_MODE 1002
#define IDC_KORVO_PASSES 1003
// The two settings, applied with the frame's Apply: the wait limit (a check
// box, unchecked for no limit, and the limit in milliseconds) and the strict
// format; and the line that says why Apply refused the limit.
#define IDC_KORVO_LIMIT_WAIT 1004
#define IDC_KORVO_MAX_WAIT 1005
#define IDC_KORVO_STRICT_FORMAT 1006
#define IDC_KORVO_SETTINGS_ERROR 1007
