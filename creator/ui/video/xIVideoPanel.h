#pragma once
// What the position bar asks of the video panel that owns it: pause or play,
// read the playing position, place the tag marker and repaint the picture.
// The video panel implements it; GUI thread only.
#include "XRefTime.h"

class xIVideoPanel {
public:
    // true: play, false: pause.
    virtual void slot_playStatus_toChange(bool play) = 0;
    // Reads the preview's position and shows it in the bar without seeking.
    virtual void slot_pos_capture() = 0;
    virtual void placeTagMarker(XREFTIME t) = 0;
    // Schedules a repaint of the play surface.
    virtual void repaintVideo() = 0;

protected:
    ~xIVideoPanel() = default;
};
