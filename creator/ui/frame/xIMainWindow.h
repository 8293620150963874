#pragma once
// What window parts ask of the main window through the application object's
// main-window pointer (LumoApplication::mainWindow): the folder the file
// dialogs start in (the subtitle dialog), the mode switch (the tool strip's
// fold button) and the open-files dialog (the task list's hint frame). The
// main window (xTranscoder) implements it. GUI thread only.
#include <QString>

class xIMainWindow {
public:
    virtual QString lastOpenFolder() const = 0;
    // Edit mode (true) or transcode mode.
    virtual void setEditMode(bool edit) = 0;
    virtual void slot_btnOpen_clicked() = 0;

protected:
    ~xIMainWindow() = default;
};
