#pragma once
// The custom presenter's control: subtitle files drawn over the video, their
// font, colours and alignment, and the repaint flag. The presenter library
// hands it out with its presenter object.
#include "SubtitleConfig.h"
#include "platform/EvrInterfaces.h"

// {AB18A685-FA58-44E5-9247-96949A603388}
inline constexpr GUID IID_IPresenterControl = {
    0xAB18A685, 0xFA58, 0x44E5, {0x92, 0x47, 0x96, 0x94, 0x9A, 0x60, 0x33, 0x88}};

struct IPresenterControl : IUnknown {
    // Slot 3. Loads a subtitle file (SRT, or ASS/SSA as written) and shows it
    // from now on; *index is its number. flags: 0.
    virtual HRESULT LoadSubtitle(LONG flags, LPCWSTR path, LONG* index) = 0;
    // Slot 5. The number of subtitle files loaded.
    virtual HRESULT GetSubtitleCount(LONG* count) = 0;
    // Slot 6. The file name (without folder) of subtitle `index`, in task
    // memory (CoTaskMemFree).
    virtual HRESULT GetSubtitleName(LONG index, LPWSTR* name) = 0;
    // Slot 13. Where the text stands, numbered as the subtitle filters do (a
    // keypad turned upside down: 8 bottom centre, 2 top centre, 1..9 in all);
    // x and y are unused (0).
    virtual HRESULT SetSubtitleAlignment(LONG alignment, LONG x, LONG y) = 0;
    // Slot 14. Asks for the subtitle to be drawn again with the next repaint.
    virtual HRESULT SetRepaint(BOOL repaint) = 0;
    // Slot 17. The text's font: face name, height in pixels (|lfHeight|),
    // weight, italic.
    virtual HRESULT SetSubtitleFont(const LOGFONTW* font) = 0;
    // Slot 21. Text, secondary, outline and background colours (0x00BBGGRR).
    virtual HRESULT SetSubtitleColors(COLORREF text, COLORREF secondary, COLORREF outline, COLORREF back) = 0;
};
LUMO_DECLARE_IID(IPresenterControl, IID_IPresenterControl);
