#pragma once
// The bottom bar of the main window: the output folder, the JRP export, the
// Picnote generation, Begin and Cancel. One row in edit mode; two rows in
// transcode mode (the folder above, Begin and Cancel right-aligned below)
// without export and Picnote. The buttons follow the engine state, the task
// count and added tags in the order these arrive. GUI thread only.
#include <QWidget>

#include "creator/core/tasks/xTaskManager.h"
// The form's header is generated into the build tree.
#include <ui_xBottom_ui.h>

class QLayout;
class xSettings;

class xBottom_ui : public QWidget {
    Q_OBJECT

public:
    explicit xBottom_ui(QWidget* parent = nullptr);

    void setEditMode(bool edit);
    bool isEditMode() const { return editMode_; }
    // The output folder of config.ini into the folder field, and back.
    void loadSettings(const xSettings& settings);
    void saveSettings(xSettings& settings) const;

    // The folder as typed.
    QString folderText() const { return ui.lineEdit->text(); }
    Ui::xBottom_uiClass& form() { return ui; }

signals:
    void sig_begin_trans();
    void sig_stop_trans();
    void sig_export();
    // Task id and clip id; -1, -1: all tags of all tasks.
    void sig_upload(int taskId, int clipId);

public slots:
    void slot_engine_statusChanged(E_ENGINE_STATES state);
    void slot_taskCountChanged(int count);
    void slot_taskAddClip(int taskId, int clipId);

private slots:
    void on_btnBegin_clicked();
    void on_btnCancel_clicked();
    void on_btnExportJRP_clicked();
    void on_btnGenSeed_clicked();
    void on_btnSelectDirectory_clicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui::xBottom_uiClass ui;
    QLayout* layout_ = nullptr;  // the one setEditMode installed
    bool editMode_ = true;
    int taskCount_ = 0;
};
