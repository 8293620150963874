/*
 * Builds the main window's widget tree once. It is a vertical stack with no margins or spacing:
 * the title bar, the tool row, a content row with the task list beside the video window, and the
 * bottom row. Each created widget stays reachable through a public pointer, which the window class
 * uses to wire signals. retranslate checks both pointers, so it can be called before or after
 * setupUi.
 */
#include "creator/ui/mainwindow/xMain_UI.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "creator/ui/mainwindow/xBottom_ui.h"
#include "creator/ui/mainwindow/xFrameTools_ui.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"

namespace {

// A row of margins 0 holding one widget.
QHBoxLayout* RowOf(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(widget);
    return row;
}

}  // namespace

void xMain_UI::setupUi(QWidget* mainWindow) {
    // A name the caller already gave is kept; only an unnamed window gets the default.
    if (mainWindow->objectName().isEmpty()) mainWindow->setObjectName(QStringLiteral("pxTranscoder"));

    mainWindow_ = mainWindow;
    // Widgets made without a parent are reparented to the main window once the layout holding them
    // is installed on it.
    titleBar = new xTitleBar_ui;
    titleBar->setObjectName(QStringLiteral("wnd_title"));
    // The program's icon and its name in the current language, as the window
    // title has it.
    titleBar->setLogo(QPixmap(QStringLiteral(":/Resources/16x16.png")));
    titleBar->setMaximizable(true);

    frameTools = new xFrameTools_ui;
    QHBoxLayout* toolRow = RowOf(frameTools);

    videoWnd = new xVideoWnd_ui(mainWindow);
    videoWnd->setMinimumSize(845, 635);
    previewRow = new QHBoxLayout;
    // A one-pixel top margin separates the preview from the tool row.
    previewRow->setContentsMargins(0, 1, 0, 0);
    previewRow->addWidget(videoWnd);

    bottom = new xBottom_ui;
    QHBoxLayout* bottomRow = RowOf(bottom);

    tableView = new xTableView_ui;
    listFrame = new QFrame;
    listFrame->setObjectName(QStringLiteral("listBackFrame"));
    listFrame->setMinimumSize(292, 512);
    auto* listLayout = new QHBoxLayout(listFrame);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(tableView);

    auto* content = new QHBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(5);
    // Stretch factors 20 and 80 split any width beyond the minimums (292 for the list, 845 for the
    // video) in the ratio 1:4.
    content->addWidget(listFrame, 20);
    content->addLayout(previewRow, 80);

    mainLayout = new QVBoxLayout(mainWindow);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(titleBar);
    mainLayout->addLayout(toolRow);
    mainLayout->addLayout(content);
    mainLayout->addLayout(bottomRow);
    // The starting height is also the minimum height.
    mainWindow->resize(1156, 760);
    mainWindow->setMinimumHeight(760);

    // The dialog is a child of the main window and stays hidden until Setting opens it.
    settingDlg = new xParameterEx_ui(mainWindow);
    settingDlg->hide();
    // Sets the titles now, since the language-change path only runs on a later change.
    retranslate();
}

QString xMain_UI::programName() { return QCoreApplication::translate("LumoTranscoderClass", "JRF+ Edit Tool"); }

void xMain_UI::retranslate() {
    const QString name = programName();
    if (mainWindow_) mainWindow_->setWindowTitle(name);
    if (titleBar) titleBar->setTitle(name);
}
