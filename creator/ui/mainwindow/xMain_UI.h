#pragma once
// The widget tree of the main window: the title bar, the tool strip, the
// task list beside the video window, the bottom bar and the hidden Setting
// dialog. The widgets are children of the main window, which owns them.
// GUI thread only.
#include <QString>

#include "creator/ui/frame/xLangChangeListen.h"

class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;
class xBottom_ui;
class xFrameTools_ui;
class xParameterEx_ui;
class xTableView_ui;
class xTitleBar_ui;
class xVideoWnd_ui;

class xMain_UI : public xLangChangeListen {
public:
    // Builds the tree into the main window.
    void setupUi(QWidget* mainWindow);
    // The program's name in the current language: the main window's title,
    // shown by the title bar and given to the window system.
    static QString programName();
    // The window title and the title bar's text in the current language.
    void retranslate() override;

    xTitleBar_ui* titleBar = nullptr;
    xFrameTools_ui* frameTools = nullptr;
    xVideoWnd_ui* videoWnd = nullptr;
    xBottom_ui* bottom = nullptr;
    xTableView_ui* tableView = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QHBoxLayout* previewRow = nullptr;
    QFrame* listFrame = nullptr;
    xParameterEx_ui* settingDlg = nullptr;

private:
    QWidget* mainWindow_ = nullptr;
};
