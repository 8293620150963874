// The main window of the program as start-up makes it.
#include <QCoreApplication>
#include <QFrame>
#include <QVBoxLayout>

#include "creator/ui/StartUp.h"
#include "creator/ui/xTableView_ui.h"

namespace lumo {

namespace {

// Until the main window joins: a frame holding the task list.
class TaskListWindowStep : public MainWindowStep {
public:
    QWidget* show(const std::shared_ptr<xTaskManager>& manager) override {
        frame_ = std::make_unique<QFrame>();
        frame_->setObjectName(QStringLiteral("main_frame"));
        frame_->setWindowTitle(QCoreApplication::translate("LumoTranscoderClass", "JRF+ Edit Tool"));
        auto* layout = new QVBoxLayout(frame_.get());
        list_ = new xTableView_ui(frame_.get());
        layout->addWidget(list_);
        list_->setTaskManager(manager);
        frame_->resize(631, 400);
        frame_->show();
        return frame_.get();
    }
    void addFiles(const QStringList& paths) override { list_->addFiles(paths); }

private:
    std::unique_ptr<QFrame> frame_;
    xTableView_ui* list_ = nullptr;
};

}  // namespace

std::unique_ptr<MainWindowStep> MakeMainWindowStep() { return std::make_unique<TaskListWindowStep>(); }

}  // namespace lumo
