/*
 * The bottom bar with the output folder and the run buttons. It starts with all run buttons
 * disabled and laid out for edit mode. setEditMode rebuilds the layout as one row, or as two rows
 * with export and upload hidden. Which buttons are enabled follows the task count and the engine
 * state, each kept by its own slot. The Cancel button's enabled state also marks a running job.
 * Clicks only emit signals, and the folder is read from and written to the settings.
 */
#include "creator/ui/mainwindow/xBottom_ui.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/core/formats/xSettings.h"
#include "creator/ui/frame/FileChooser.h"

xBottom_ui::xBottom_ui(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    // The style sheet's background.
    setAttribute(Qt::WA_StyledBackground);
    // The home folder in native separators until loadSettings sets the saved one.
    ui.lineEdit->setText(QDir::toNativeSeparators(QDir::homePath()));
    for (QPushButton* button : {ui.btnExportJRP, ui.btnGenSeed, ui.btnBegin, ui.btnCancel}) button->setEnabled(false);
    ui.btnBegin->setStyleSheet(styleSheetBegin0);
    // Builds the first layout; layout_ starts null and deleting null does nothing.
    setEditMode(true);
}

void xBottom_ui::setEditMode(bool edit) {
    editMode_ = edit;
    // The widgets stay children of the bar when their layout goes.
    { const std::unique_ptr<QLayout> discarded(layout_); }
    if (edit) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 10, 0, 8);
        row->setSpacing(3);
        row->addWidget(ui.lblSaveTo);
        row->addWidget(ui.lineEdit);
        row->addWidget(ui.btnSelectDirectory);
        // The expanding spacer pushes the run buttons to the right end.
        row->addItem(new QSpacerItem(352, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(ui.btnExportJRP);
        row->addWidget(ui.btnGenSeed);
        row->addWidget(ui.btnBegin);
        row->addWidget(ui.btnCancel);
        ui.btnExportJRP->show();
        ui.btnGenSeed->show();
        layout_ = row;
        setMinimumHeight(47);
    } else {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 3, 0, 8);
        rows->setSpacing(5);
        // The inner rows have no parent until added to the outer layout, which then owns them.
        auto* folder = new QHBoxLayout;
        folder->setContentsMargins(0, 0, 0, 0);
        folder->setSpacing(0);
        folder->addWidget(ui.lblSaveTo);
        folder->addWidget(ui.lineEdit);
        folder->addWidget(ui.btnSelectDirectory);
        auto* run = new QHBoxLayout;
        run->setContentsMargins(0, 0, 0, 0);
        run->setSpacing(3);
        run->setAlignment(Qt::AlignRight);
        run->addWidget(ui.btnBegin);
        run->addWidget(ui.btnCancel);
        rows->addLayout(folder);
        rows->addLayout(run);
        ui.btnExportJRP->hide();
        ui.btnGenSeed->hide();
        layout_ = rows;
        setMinimumHeight(77);
    }
}

void xBottom_ui::slot_engine_statusChanged(E_ENGINE_STATES state) {
    bool stopped = false;
    switch (state) {
    case ENGINE_STOP:
        ui.btnBegin->setStyleSheet(styleSheetBegin0);
        stopped = true;
        break;
    case ENGINE_TRANSCODING: ui.btnBegin->setStyleSheet(styleSheetBegin1); break;
    case ENGINE_PAUSE: ui.btnBegin->setStyleSheet(styleSheetBegin2); break;
    // Any other state leaves every button as it is.
    default: return;
    }
    // Stopped with an empty list (the list was cleared): nothing to begin,
    // export or upload.
    if (stopped) ui.btnBegin->setEnabled(taskCount_ != 0);
    // Cancel is enabled only while transcoding or paused, which slot_taskAddClip reads as a run
    // being on. Example: paused with 3 tasks enables Cancel and disables the folder controls,
    // export and upload, and leaves Begin as it was.
    ui.btnCancel->setEnabled(!stopped);
    ui.lineEdit->setEnabled(stopped);
    ui.btnSelectDirectory->setEnabled(stopped);
    ui.btnExportJRP->setEnabled(stopped && taskCount_ != 0);
    ui.btnGenSeed->setEnabled(stopped && taskCount_ != 0);
}

void xBottom_ui::slot_taskCountChanged(int count) {
    taskCount_ = count;
    // Begin follows the count even during a run.
    ui.btnBegin->setEnabled(count != 0);
    if (count == 0) {
        ui.btnExportJRP->setEnabled(false);
        ui.btnGenSeed->setEnabled(false);
    }
}

// A clip added while stopped enables export and upload again. During a run they stay off until the
// engine stops.
void xBottom_ui::slot_taskAddClip(int, int) {
    if (ui.btnCancel->isEnabled()) return;  // a run is on
    ui.btnExportJRP->setEnabled(true);
    ui.btnGenSeed->setEnabled(true);
}

void xBottom_ui::loadSettings(const xSettings& settings) { ui.lineEdit->setText(settings.outputFolder()); }

void xBottom_ui::saveSettings(xSettings& settings) const { settings.setOutputFolder(ui.lineEdit->text()); }

void xBottom_ui::on_btnBegin_clicked() { emit sig_begin_trans(); }

void xBottom_ui::on_btnCancel_clicked() { emit sig_stop_trans(); }

void xBottom_ui::on_btnExportJRP_clicked() { emit sig_export(); }

void xBottom_ui::on_btnGenSeed_clicked() { emit sig_upload(-1, -1); }

void xBottom_ui::on_btnSelectDirectory_clicked() {
    const QString folder = lumo::getExistingDirectory(this, tr("Select folder"), ui.lineEdit->text(),
                                                      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled folder dialog gives an empty string, and the folder stays unchanged.
    if (!folder.isEmpty()) ui.lineEdit->setText(QDir::toNativeSeparators(folder));
}

void xBottom_ui::changeEvent(QEvent* event) {
    // Qt sends LanguageChange when translators change, so the form's texts are reloaded. The base
    // class still handles the event.
    if (event->type() == QEvent::LanguageChange) ui.retranslateUi(this);
    QWidget::changeEvent(event);
}
