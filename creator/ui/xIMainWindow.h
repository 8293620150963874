#pragma once
// What the widgets that reach the main window through the application
// object (LumoApplication::mainWindow) ask of it: the mode switch and the
// open-files dialog. The main window implements it; GUI thread only.
class xIMainWindow {
public:
    // Edit mode (true) or transcode mode.
    virtual void setEditMode(bool edit) = 0;
    virtual void slot_btnOpen_clicked() = 0;

protected:
    ~xIMainWindow() = default;
};
