#pragma once
// The "Set Subtitle" dialog of one task: an external subtitle file or an
// inner subtitle stream (or none), the font and its look, the position, the
// time offset and the audio stream. It edits copies of the task's records;
// the caller reads them back after acceptance. GUI thread only.
#include <QColor>
#include <QFont>
#include <QStringList>

#include <memory>

#include "SubtitleConfig.h"
#include "creator/ui/frame/xBaseDialog.h"

namespace Ui {
class xSubTitleClass_ui;
}

class xSubTitle_ui : public xBaseDialog {
    Q_OBJECT

public:
    explicit xSubTitle_ui(QWidget* parent = nullptr);
    ~xSubTitle_ui() override;

    void setConfig(const SubtitleConfig& config, const QStringList& innerNames, const AudioConfig& audio,
                   const QStringList& audioNames);
    void getConfig(SubtitleConfig& config, AudioConfig& audio) const;

    // Colours as the records pack them: 0xAABBGGRR.
    static uint32_t packColor(const QColor& colour);
    static QColor unpackColor(uint32_t packed);

    // Clears the external file. The form has no button for it: kept out of
    // the meta-object, so that the connection by name looks for none.
    void on_btnRemove_clicked();

public slots:
    void on_btnSelectDir_clicked();
    void slot_currentInnerIndexChanged(int index);
    void slot_outline_checked(bool checked);
    void slot_outlineColorChanged(QColor colour);
    void slot_currentFontChanged(QFont font);
    void slot_currentAudioIndexChanged(int index);
    void slot_currentPosChanged(int index);
    void slot_currentFontSizeChanged(int index);
    void on_btnOK_clicked();
    void on_btnCancel_2_clicked();

private:
    std::unique_ptr<Ui::xSubTitleClass_ui> ui;
    SubtitleConfig config_;
    int audioStream_ = 0;
    int volume_ = 0;
};
