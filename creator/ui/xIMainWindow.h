#pragma once
// What window parts ask of the main window through the application
// object's main-window pointer: the folder the file dialogs start in. The
// main window (xTranscoder) implements it; the subtitle dialog calls it.
// GUI thread only.
#include <QString>

class xIMainWindow {
public:
    virtual QString lastOpenFolder() const = 0;

protected:
    ~xIMainWindow() = default;
};
