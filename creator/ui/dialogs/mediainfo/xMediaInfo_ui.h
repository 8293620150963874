#pragma once
// The "Media Info" dialog: a task's source beside the output the current
// settings would give it, with the expected output size. GUI thread only.
#include <memory>

#include "Lumo_DetailMediaInfo.h"
#include "TranscodeConfig.h"
#include "creator/ui/frame/xBaseDialog.h"
#include "creator/ui/frame/xLangChangeListen.h"
// The form's header is generated into the build tree.
#include <ui_xMediaInfo_ui.h>

class xMediaInfo_ui : public xBaseDialog, public xLangChangeListen {
    Q_OBJECT

public:
    explicit xMediaInfo_ui(QWidget* parent = nullptr);

    // Writes every value label once; null records leave their side empty.
    void setMediaInfo(const std::shared_ptr<Lumo_DetailMediaInfo>& info,
                      const std::shared_ptr<TRANSCODE_CONFIG>& config);
    void retranslate() override;

    Ui::xMediaInfoClass& form() { return ui; }

    // bytes / 2^20 with one decimal and " MB".
    static QString megabytes(int64_t bytes);
    // What `durationMs` at the two rates (bits per second) comes to.
    static int64_t expectedBytes(int64_t durationMs, int32_t videoBitrate, int32_t audioBitrate);

private slots:
    void on_btnOK_clicked();

private:
    Ui::xMediaInfoClass ui;
};
