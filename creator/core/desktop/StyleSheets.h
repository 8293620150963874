#pragma once
// Style sheets of the buttons whose look follows a state: one rule for the
// button's object name and one each for hover, disabled and pressed, each a
// border image from the images folder.
#include <QString>

extern const QString styleSheetSwitch1;
extern const QString styleSheetSwitch2;
extern const QString styleSheetViewAll;
extern const QString styleSheetViewSelf;
extern const QString styleSheetViewChecked;
extern const QString styleSheetMute;
extern const QString styleSheetMute2;
extern const QString styleSheetBegin0;
extern const QString styleSheetBegin1;
extern const QString styleSheetBegin2;
extern const QString styleSheetExpand;
extern const QString styleSheetCollapse;
extern const QString styleSheetRestoreMax;
extern const QString styleSheetRestore;

namespace lumo {

struct ButtonImages {
    QString normal, hover, disabled, pressed;  // disabled empty: no disabled rule
};

// "#object{...}", then ":hover", ":disabled" and ":pressed" rules; border 1
// or 2 gives the slice and the border width; a menu indicator adds a
// "::menu-indicator" rule.
QString ButtonStyleSheet(const QString& object, const ButtonImages& images, int border,
                         const QString& menuIndicator = QString());
// images/<stem>_normal.png, _hover, _disable and _click.
ButtonImages StateImages(const QString& stem);

}  // namespace lumo
