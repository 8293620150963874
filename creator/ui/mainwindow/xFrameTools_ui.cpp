/*
 * Drives the tool strip. The fold button's style sheet and tool tip follow expanded_. A click on
 * it asks the application's main window for the opposite mode, and expanded_ changes only when
 * setExpanded is called back. The Set button follows the engine state, and a language change
 * retranslates the form and then the state-dependent tool tip.
 */
#include "creator/ui/mainwindow/xFrameTools_ui.h"

#include <QEvent>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xIMainWindow.h"

xFrameTools_ui::xFrameTools_ui(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    // The style sheet's background.
    setAttribute(Qt::WA_StyledBackground);
    // Sets the button's style and tool tip from the start, so they match expanded_ before any mode
    // switch.
    setExpanded(true);
}

void xFrameTools_ui::setExpanded(bool expanded) {
    expanded_ = expanded;
    ui.btnExpand1->setStyleSheet(expanded ? styleSheetExpand : styleSheetCollapse);
    // The tool tip text depends on expanded_, so it is rebuilt after each change.
    retranslate();
}

void xFrameTools_ui::retranslate() { ui.btnExpand1->setToolTip(expanded_ ? tr("Fold") : tr("Unfold")); }

void xFrameTools_ui::slot_engine_statusChanged(E_ENGINE_STATES state) {
    switch (state) {
    case ENGINE_STOP: ui.btnSet->setEnabled(true); break;
    case ENGINE_TRANSCODING:
    case ENGINE_PAUSE: ui.btnSet->setEnabled(false); break;
    // Other engine states leave the Set button as it is.
    default: break;
    }
}

void xFrameTools_ui::on_btnImport_clicked() { emit sig_import(); }

void xFrameTools_ui::on_btnSet_clicked() { emit sig_setting(); }

void xFrameTools_ui::on_btnExpand1_clicked() {
    const LumoApplication* app = LumoApplication::instance();
    // With no application, or a main window of another type, the click does nothing.
    if (auto* window = app ? dynamic_cast<xIMainWindow*>(app->mainWindow) : nullptr) window->setEditMode(!expanded_);
}

void xFrameTools_ui::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        ui.retranslateUi(this);
        // Runs after retranslateUi, so the state-dependent tool tip is the one that stays.
        retranslate();
    }
    QWidget::changeEvent(event);
}
