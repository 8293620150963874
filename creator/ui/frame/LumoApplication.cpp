/*
 * The application object. Its constructor sets the static instance, then the global appDir, then
 * the language, in that order because the catalogue paths are built from appDir. loadLanguage
 * swaps the two translators, points the Chinese font names at a CJK face and asks each registered
 * xLangChangeListen to retranslate. Listeners add and remove themselves through the instance.
 * notify runs for every dispatched event.
 */
#include "creator/ui/frame/LumoApplication.h"

#include <QDir>
#include <QFont>
#include <QTranslator>

#include <algorithm>

#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/EventHandOff.h"
#include "creator/ui/frame/xLangChangeListen.h"

// The program's folder in native separators, always ending with a separator so file names can be
// appended directly.
QString appDir;

LumoApplication* LumoApplication::instance_ = nullptr;

namespace {

struct Catalogues {
    const char* application;
    const char* qt;
};

// Indexed by language: 0 and 1 are the only languages with catalogues, and 1 also selects the
// traditional face below.
constexpr Catalogues kCatalogues[] = {
    {"TS/lumotranscoder_zh.qm", "TS/qt_zh_CN.qm"},
    {"TS/lumotranscoder_tw.qm", "TS/qt_zh_TW.qm"},
};

// The Windows faces the forms name resolve to DejaVu Sans through
// fontconfig; give them the CJK face of the language.
void SubstituteChineseFaces(int language) {
    // Any language other than 1 gets the simplified face, including languages without catalogues.
    const QString face = language == 1 ? QStringLiteral("Noto Sans CJK TC") : QStringLiteral("Noto Sans CJK SC");
    for (const QString& family : {QStringLiteral("宋体"), QStringLiteral("黑体")}) {
        // Removing first keeps repeated language changes from stacking substitutes, since
        // insertSubstitution appends to the list.
        QFont::removeSubstitutions(family);
        QFont::insertSubstitution(family, face);
    }
}

}  // namespace

LumoApplication::LumoApplication(int& argc, char** argv, int language) : QApplication(argc, argv) {
    Q_INIT_RESOURCE(resources);
    instance_ = this;
    initAppDir();
    loadLanguage(language);
}

LumoApplication::~LumoApplication() {
    langListeners_.clear();
    taskManager_.reset();
    // Listeners are dropped first so nothing retranslates during teardown. The translators are
    // removed from the application before their unique_ptrs free them.
    if (appTranslator_) removeTranslator(appTranslator_.get());
    if (qtTranslator_) removeTranslator(qtTranslator_.get());
    if (instance_ == this) instance_ = nullptr;
    Q_CLEANUP_RESOURCE(resources);
}

bool LumoApplication::notify(QObject* receiver, QEvent* event) {
    // Marks the event as taken over on the receiving thread before Qt delivers it, pairing with
    // postFromThread on the posting side.
    lumo::eventTakenOver(event);
    return QApplication::notify(receiver, event);
}

void LumoApplication::initAppDir() {
    appDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    if (!appDir.endsWith(QDir::separator())) appDir += QDir::separator();
}

void LumoApplication::loadLanguage(int language) {
    if (appTranslator_) {
        removeTranslator(appTranslator_.get());
        appTranslator_.reset();
    }
    if (qtTranslator_) {
        removeTranslator(qtTranslator_.get());
        qtTranslator_.reset();
    }
    // Other values leave no translator installed, so the source texts show.
    if (language == 0 || language == 1) {
        const Catalogues& files = kCatalogues[language];
        // A catalogue that does not load still leaves an empty translator.
        appTranslator_ = std::make_unique<QTranslator>();
        (void)appTranslator_->load(appDir + QLatin1String(files.application));
        installTranslator(appTranslator_.get());
        qtTranslator_ = std::make_unique<QTranslator>();
        (void)qtTranslator_->load(appDir + QLatin1String(files.qt));
        installTranslator(qtTranslator_.get());
    }
    SubstituteChineseFaces(language);
    emit fontDatabaseChanged();
    // A listener may go away while others retranslate: walk a copy and skip
    // the ones no longer registered.
    const std::vector<xLangChangeListen*> listeners = langListeners_;
    for (xLangChangeListen* listener : listeners) {
        if (std::find(langListeners_.begin(), langListeners_.end(), listener) != langListeners_.end())
            listener->retranslate();
    }
}

void LumoApplication::addLangListener(xLangChangeListen* listener) { langListeners_.push_back(listener); }

void LumoApplication::removeLangListener(xLangChangeListen* listener) {
    langListeners_.erase(std::remove(langListeners_.begin(), langListeners_.end(), listener), langListeners_.end());
}

xLangChangeListen::xLangChangeListen() {
    // Only listeners created while an application object exists register; others never
    // retranslate.
    if (LumoApplication::instance()) LumoApplication::instance()->addLangListener(this);
}

xLangChangeListen::~xLangChangeListen() {
    if (LumoApplication::instance()) LumoApplication::instance()->removeLangListener(this);
}
