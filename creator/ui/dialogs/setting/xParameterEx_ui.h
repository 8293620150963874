#pragma once
// The Setting dialog: the output mode, the encoder pair, the size, the bit
// rates, the encoder speed and the three options of every conversion, kept
// in the group "paramex" of config.ini and written into a TRANSCODE_CONFIG.
// The lists come from the preset "JRF". The translated entries ("unchange",
// the speed names) carry their untranslated text as item data, which is
// what config.ini keeps. GUI thread only.
#include "TranscodeConfig.h"
#include "creator/ui/frame/xBaseDialog.h"
#include "creator/ui/frame/xLangChangeListen.h"
// The form's header is generated into the build tree.
#include <ui_xParameterEx_ui.h>

class QComboBox;
class xConfigManager;
class xSettings;

class xParameterEx_ui : public xBaseDialog, public xLangChangeListen {
    Q_OBJECT

public:
    // `presets` is where the preset "JRF" is looked up; null: the program's store.
    explicit xParameterEx_ui(QWidget* parent = nullptr, const xConfigManager* presets = nullptr);

    void loadSettings(const xSettings& settings);
    void saveSettings(xSettings& settings) const;
    void fillTranscodeConfig(TRANSCODE_CONFIG* config) const;
    void applyMode(int mode);
    void fillPresetLists();
    void retranslate() override;

    int mode() const { return mode_; }
    Ui::xParameterExClass& form() { return ui; }

signals:
    void sig_LosslessTransOpen(bool open);
    void sig_exportJRP(bool exportJrp);

private slots:
    void on_cbx_LosslessTrans_stateChanged(int state);
    void on_checkExportJRP_stateChanged(int state);
    void slot_resolution_Changed(const QString& text);
    void slot_encode_Changed(const QString& text);
    void slot_speed_Changed(const QString& text);
    void on_btnOK_clicked();
    void on_btnCancel_2_clicked();
    void slot_modelCheckedChanged(bool checked);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Remembered {
        int resolution = 0;
        int encoder = 0;
        int videoBitrate = 0;
        int audioBitrate = 0;
        int speed = 0;
        bool aspectLock = false;
        bool exportJrp = true;
        bool lossless = false;
        int mode = 1;
    };

    // The text config.ini keeps for the current entry: the untranslated one
    // where the entry has it.
    static QString storedText(const QComboBox* box);
    // The entry shown or stored as `text`, -1 for none.
    static int findComboText(const QComboBox* box, const QString& text);
    // Makes the entry shown or stored as `text` current; appends it when none is.
    static void setComboText(QComboBox* box, const QString& text);
    static void addTranslated(QComboBox* box, const char* source);
    void colourWidgets();

    Ui::xParameterExClass ui;
    const xConfigManager* presets_;
    Remembered remembered_;
    int mode_ = 1;
};
