#pragma once
// The Picnote dialog: lists tags, uploads the checked ones through the
// upload engine with Picnote saving on, follows the engine's progress and
// states and offers the written Picnotes at the end. A run never outlives
// the dialog: closing it stops the run. GUI thread only.
#include <functional>
#include <memory>
#include <vector>

#include "creator/core/tasks/xClip.h"
#include "creator/ui/frame/HookScope.h"
#include "creator/ui/frame/xBaseDialog.h"
// The form's header is generated into the build tree.
#include <ui_xUpload_ui.h>

class xUpload_ui : public xBaseDialog {
    Q_OBJECT

public:
    // Shows a Picnote in the file manager; showInExplorer unless a test sets one.
    using ExplorerHook = std::function<void(const QString&)>;

    explicit xUpload_ui(QWidget* parent = nullptr);
    ~xUpload_ui() override;

    void setOutputFolder(const QString& folder);
    // Lists every tag that is not at 100, at progress 0.
    void fillTable(const std::vector<std::shared_ptr<xClip>>& tags);

    Ui::xUpload_ui& form() { return ui; }

    static ExplorerHook setExplorerHook(ExplorerHook hook);

    // The title bar's close: stops a run, then closes.
    void on_close_clicked() override;

public slots:
    void reject() override;

private slots:
    void on_btnUploadEx_clicked();
    void on_btnUploadCancel_clicked();
    void slot_AsynFresh(int taskId, int clipId, int progress);
    void slot_AsynStateChanged(int state);

private:
    // Stops a run and puts the unfinished checked tags back to 0.
    void stopRun();
    void showSummary();

    Ui::xUpload_ui ui;
};

using xUploadExplorerScope = lumo::HookScope<xUpload_ui::ExplorerHook, &xUpload_ui::setExplorerHook>;
