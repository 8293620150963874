/*
 * Builds Qt style sheets for stateful buttons from an object name and a set of state images. The
 * exported sheets are built once during static initialisation. Most of them go through Sheet and
 * StateImages, which derive the four image paths from a file stem; the two restore sheets list
 * their images directly. ButtonStyleSheet skips any rule whose image is empty.
 */
#include "creator/core/desktop/StyleSheets.h"

namespace lumo {

QString ButtonStyleSheet(const QString& object, const ButtonImages& images, int border, const QString& menuIndicator) {
    const QString width = QString::number(border);
    // Returns an empty string for an empty image, so that state's rule is left out of the sheet.
    auto rule = [&](const QString& state, const QString& image) {
        if (image.isEmpty()) return QString();
        // %4 appears twice: the border number is both the border-image slice and the border width
        // in pixels. Example: object btnMute with border 2 gives
        // "#btnMute{border-image:url(images/btn_mute_normal.png) 2;border-width:2px;}".
        return QStringLiteral("#%1%2{border-image:url(%3) %4;border-width:%4px;}").arg(object, state, image, width);
    };
    // In Qt style sheets, a later rule of equal specificity wins, so pressed, written last, takes
    // precedence over hover while both apply.
    QString sheet = rule(QString(), images.normal) + rule(QStringLiteral(":hover"), images.hover) +
                    rule(QStringLiteral(":disabled"), images.disabled) +
                    rule(QStringLiteral(":pressed"), images.pressed);
    if (!menuIndicator.isEmpty())
        sheet += QStringLiteral("#%1::menu-indicator{image:url(%2);}").arg(object, menuIndicator);
    return sheet;
}

ButtonImages StateImages(const QString& stem) {
    // The paths are relative, so they resolve against the working directory or wherever the style
    // engine resolves them.
    const QString base = QStringLiteral("images/") + stem;
    return {base + QStringLiteral("_normal.png"), base + QStringLiteral("_hover.png"),
            base + QStringLiteral("_disable.png"), base + QStringLiteral("_click.png")};
}

}  // namespace lumo

namespace {

// Defined before the sheets below in this file, so it is initialised before styleSheetViewAll and
// the others read it.
const QString kMenuIndicator = QStringLiteral("images/btn_menu_indicator.png");

QString Sheet(const char* object, const char* stem, int border, const QString& indicator = QString()) {
    return lumo::ButtonStyleSheet(QString::fromLatin1(object), lumo::StateImages(QString::fromLatin1(stem)), border,
                                  indicator);
}

}  // namespace

const QString styleSheetSwitch1 = Sheet("btnSwitch", "btn_switch_1", 1);
const QString styleSheetSwitch2 = Sheet("btnSwitch", "btn_switch_2", 1);
const QString styleSheetViewAll = Sheet("btnViewMode", "btn_view_all", 1, kMenuIndicator);
const QString styleSheetViewSelf = Sheet("btnViewMode", "btn_view_self", 1, kMenuIndicator);
const QString styleSheetViewChecked = Sheet("btnViewMode", "btn_view_checked", 1, kMenuIndicator);
const QString styleSheetMute = Sheet("btnMute", "btn_mute", 2);
const QString styleSheetMute2 = Sheet("btnMute", "btn_mute2", 2);
const QString styleSheetBegin0 = Sheet("btnBegin", "btn_begin0", 2);
const QString styleSheetBegin1 = Sheet("btnBegin", "btn_begin1", 2);
const QString styleSheetBegin2 = Sheet("btnBegin", "btn_begin2", 2);
const QString styleSheetExpand = Sheet("btnExpand1", "btn_expand", 2);
const QString styleSheetCollapse = Sheet("btnExpand1", "btn_coll", 2);
// The disabled image is empty, so this sheet has normal, hover and pressed rules only.
const QString styleSheetRestoreMax =
    lumo::ButtonStyleSheet(QStringLiteral("btnRestore"),
                           {QStringLiteral("images/max.png"), QStringLiteral("images/max_hover.png"), QString(),
                            QStringLiteral("images/max_pressed.png")},
                           2);
const QString styleSheetRestore =
    lumo::ButtonStyleSheet(QStringLiteral("btnRestore"),
                           {QStringLiteral("images/btnRestore.png"), QStringLiteral("images/btnRestore_hover.png"),
                            QString(), QStringLiteral("images/btnRestore_pressed.png")},
                           2);
