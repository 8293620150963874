#pragma once
// The tool strip under the main window's title bar: import, settings and the
// fold/unfold button that switches the main window between edit mode and
// transcode mode. Its buttons carry no text; their look comes from style
// sheets. GUI thread only.
#include <QWidget>

#include "creator/core/tasks/xTaskManager.h"
// The form's header is generated into the build tree.
#include <ui_xFrameTools_ui.h>

class xFrameTools_ui : public QWidget {
    Q_OBJECT

public:
    explicit xFrameTools_ui(QWidget* parent = nullptr);

    // true: edit mode (the button folds), false: transcode mode (it unfolds).
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }

    Ui::xFrameTools_uiClass& form() { return ui; }

signals:
    void sig_import();
    void sig_setting();

public slots:
    // Running or paused: no settings; stopped: settings again.
    void slot_engine_statusChanged(E_ENGINE_STATES state);

private slots:
    void on_btnImport_clicked();
    void on_btnSet_clicked();
    // Asks the program's main window for the other mode.
    void on_btnExpand1_clicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    Ui::xFrameTools_uiClass ui;
    bool expanded_ = true;
};
