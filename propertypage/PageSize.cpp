/*
 * Measures the page's font on a screen device context and scales the template's dialog units by
 * the result, so a pixel size can be had while there is no dialog window to ask.
 */
#include "propertypage/PageSize.h"

#include "propertypage/PageResource.h"

namespace {

// Horizontal and vertical base units of the page's font on the screen.
SIZE FontBaseUnits() {
    SIZE units = {6, 13};  // the usual 8-point figures, should the screen refuse
    HDC hdc = GetDC(nullptr);
    if (!hdc) {
        return units;
    }
    // A negative height asks for the character height without the internal leading: 8 points at 96
    // dpi give -MulDiv(8, 96, 72) = -11.
    const int cyFont = -MulDiv(KORVO_PAGE_FONT_POINTS, GetDeviceCaps(hdc, LOGPIXELSY), 72);
    HFONT hFont = CreateFontW(cyFont, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, L"" KORVO_PAGE_FONT_FACE);
    if (hFont) {
        HGDIOBJ hOld = SelectObject(hdc, hFont);
        TEXTMETRICW tm = {};
        SIZE letters = {};
        static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        if (GetTextMetricsW(hdc, &tm) && GetTextExtentPoint32W(hdc, kLetters, 52, &letters)) {
            // Average letter width, rounded to nearest: 312 pixels over 52 letters give 312 / 26 =
            // 12, then 13 / 2 = 6.
            units.cx = (letters.cx / 26 + 1) / 2;
            units.cy = tm.tmHeight;
        }
        // The font must be out of the device context before DeleteObject.
        SelectObject(hdc, hOld);
        DeleteObject(hFont);
    }
    ReleaseDC(nullptr, hdc);
    return units;
}

}  // namespace

SIZE PageSizeInPixels() {
    const SIZE units = FontBaseUnits();
    // Base units are 4 horizontal and 8 vertical dialog units: with 6 x 13 the page is 690 x 325
    // pixels.
    return SIZE{MulDiv(KORVO_PAGE_WIDTH_DLU, units.cx, 4),
                MulDiv(KORVO_PAGE_HEIGHT_DLU, units.cy, 8)};
}
