// The main window of the program as start-up makes it.
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/startup/StartUp.h"

namespace lumo {

namespace {

class TranscoderStep : public MainWindowStep {
public:
    QWidget* show(const std::shared_ptr<xTaskManager>& manager) override {
        window_ = std::make_unique<xTranscoder>(manager);
        window_->show();  // the first show reads config.ini and starts the project load
        window_->installVideoEventFilter();
        return window_.get();
    }
    void addFiles(const QStringList& paths) override { window_->addFiles(paths); }
    void tell(const QString& text) override { xMessageBox::tips(window_.get(), text); }
    void endKeepingUnfinished() override { window_->endKeepingUnfinished(); }

private:
    std::unique_ptr<xTranscoder> window_;
};

}  // namespace

std::unique_ptr<MainWindowStep> MakeMainWindowStep() { return std::make_unique<TranscoderStep>(); }

}  // namespace lumo
