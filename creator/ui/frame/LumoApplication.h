#pragma once
// The program's application object: the task manager, the main window, the
// translators of the chosen language and the objects told of a language
// change. Everything here runs on the GUI thread; nothing is locked.
#include <QApplication>
#include <QString>

#include <memory>
#include <vector>

class QTranslator;
class QWidget;
class xLangChangeListen;
class xTaskManager;

// The program's folder with a trailing "/"; filled by the application object.
extern QString appDir;

class LumoApplication : public QApplication {
    Q_OBJECT

public:
    // Languages: 0 simplified Chinese, 1 traditional Chinese, others English.
    LumoApplication(int& argc, char** argv, int language);
    ~LumoApplication() override;

    // The one application object, or null.
    static LumoApplication* instance() { return instance_; }

    static void initAppDir();
    void loadLanguage(int language);

    std::shared_ptr<xTaskManager> taskManager() const { return taskManager_; }
    void setTaskManager(const std::shared_ptr<xTaskManager>& manager) { taskManager_ = manager; }

    // The installed translators, null when none is installed.
    const QTranslator* appTranslator() const { return appTranslator_.get(); }
    const QTranslator* qtTranslator() const { return qtTranslator_.get(); }

    void addLangListener(xLangChangeListen* listener);
    void removeLangListener(xLangChangeListen* listener);

    QWidget* mainWindow = nullptr;

    // Every event passes here first (creator/ui/frame/EventHandOff.h).
    bool notify(QObject* receiver, QEvent* event) override;

private:
    static LumoApplication* instance_;
    std::shared_ptr<xTaskManager> taskManager_;
    std::unique_ptr<QTranslator> appTranslator_;
    std::unique_ptr<QTranslator> qtTranslator_;
    std::vector<xLangChangeListen*> langListeners_;
};
