// The program as its users start it (runJRFCreator with the real main
// window), with one addition for the tests: "--begin", taken out before the
// program reads its arguments, presses Begin once the main window shows the
// files of the command line and the reloaded project, as a click on the
// button would.
#include <QTimer>

#include <cstring>
#include <memory>
#include <vector>

#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/startup/StartUp.h"

namespace {

class BeginStep : public lumo::MainWindowStep {
public:
    BeginStep(std::unique_ptr<lumo::MainWindowStep> window, bool begin) : window_(std::move(window)), begin_(begin) {}
    QWidget* show(const std::shared_ptr<xTaskManager>& manager) override {
        QWidget* shown = window_->show(manager);
        // Queued: start-up adds the command line's files first.
        if (auto* main = qobject_cast<xTranscoder*>(shown); main && begin_)
            QTimer::singleShot(0, main, &xTranscoder::on_btnBegin_clicked);
        return shown;
    }
    void addFiles(const QStringList& paths) override { window_->addFiles(paths); }
    void tell(const QString& text) override { window_->tell(text); }
    void endKeepingUnfinished() override { window_->endKeepingUnfinished(); }

private:
    std::unique_ptr<lumo::MainWindowStep> window_;
    bool begin_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    bool begin = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--begin") == 0) begin = true;
        else arguments.push_back(argv[i]);
    }
    const int count = int(arguments.size());
    arguments.push_back(nullptr);
    return runJRFCreator(count, arguments.data(),
                         [begin] { return std::make_unique<BeginStep>(lumo::MakeMainWindowStep(), begin); });
}
