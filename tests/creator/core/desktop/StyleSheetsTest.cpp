// The button style sheets: one rule per state, border images and widths.
#include <gtest/gtest.h>

#include "creator/core/desktop/StyleSheets.h"

namespace {

// Exact text of two sheets. The order is normal, hover, disabled, pressed, and the number after
// each url() matches the border-width in pixels. The restore/max sheet has no disabled rule, so it
// has three rules.
TEST(StyleSheets, ASheetHasOneRulePerState) {
    EXPECT_EQ(
        styleSheetSwitch1,
        QStringLiteral("#btnSwitch{border-image:url(images/btn_switch_1_normal.png) 1;border-width:1px;}"
                       "#btnSwitch:hover{border-image:url(images/btn_switch_1_hover.png) 1;border-width:1px;}"
                       "#btnSwitch:disabled{border-image:url(images/btn_switch_1_disable.png) 1;border-width:1px;}"
                       "#btnSwitch:pressed{border-image:url(images/btn_switch_1_click.png) 1;border-width:1px;}"));
    EXPECT_EQ(styleSheetRestoreMax,
              QStringLiteral("#btnRestore{border-image:url(images/max.png) 2;border-width:2px;}"
                             "#btnRestore:hover{border-image:url(images/max_hover.png) 2;border-width:2px;}"
                             "#btnRestore:pressed{border-image:url(images/max_pressed.png) 2;border-width:2px;}"));
}

TEST(StyleSheets, ObjectsImagesAndBorders) {
    struct Case {
        // A reference to one of the header's sheet strings, which live for the whole program.
        const QString& sheet;
        const char* object;
        // It must appear in the opening rule, the one for the bare object name.
        const char* normal;  // the first image
        int border;
        bool disabledRule, menuIndicator;
    } cases[] = {
        {styleSheetSwitch2, "btnSwitch", "images/btn_switch_2_normal.png", 1, true, false},
        {styleSheetViewAll, "btnViewMode", "images/btn_view_all_normal.png", 1, true, true},
        {styleSheetViewSelf, "btnViewMode", "images/btn_view_self_normal.png", 1, true, true},
        {styleSheetViewChecked, "btnViewMode", "images/btn_view_checked_normal.png", 1, true, true},
        {styleSheetMute, "btnMute", "images/btn_mute_normal.png", 2, true, false},
        {styleSheetMute2, "btnMute", "images/btn_mute2_normal.png", 2, true, false},
        {styleSheetBegin0, "btnBegin", "images/btn_begin0_normal.png", 2, true, false},
        {styleSheetBegin1, "btnBegin", "images/btn_begin1_normal.png", 2, true, false},
        {styleSheetBegin2, "btnBegin", "images/btn_begin2_normal.png", 2, true, false},
        {styleSheetExpand, "btnExpand1", "images/btn_expand_normal.png", 2, true, false},
        {styleSheetCollapse, "btnExpand1", "images/btn_coll_normal.png", 2, true, false},
        {styleSheetRestore, "btnRestore", "images/btnRestore.png", 2, false, false},
    };
    // SCOPED_TRACE puts the object name on every failure inside one case.
    for (const Case& c : cases) {
        const QString object = QStringLiteral("#") + QString::fromLatin1(c.object);
        SCOPED_TRACE(c.object);
        EXPECT_TRUE(c.sheet.startsWith(object + QStringLiteral("{border-image:url(") + QString::fromLatin1(c.normal)));
        // Normal, hover and pressed are always there, plus one rule each for disabled and the menu
        // indicator. For example, btnViewMode: 3 + 1 + 1 = 5, and btnRestore: 3.
        const int rules = 3 + (c.disabledRule ? 1 : 0) + (c.menuIndicator ? 1 : 0);
        // Counting '{' counts rules, because each rule opens exactly one block.
        EXPECT_EQ(c.sheet.count(QLatin1Char('{')), rules);
        // Each rule names the object once, so a count different from the rule count means a rule
        // for another object or a missing selector.
        EXPECT_EQ(c.sheet.count(object), rules);  // every rule addresses the same button
        EXPECT_EQ(c.sheet.contains(QStringLiteral(":disabled{")), c.disabledRule);
        // The menu-indicator rule sets only an image and no border-width. So btnViewMode has 5
        // rules but 4 width entries, each with its case's border.
        EXPECT_EQ(c.sheet.count(QStringLiteral("border-width:%1px;").arg(c.border)), rules - (c.menuIndicator ? 1 : 0));
        // The menu-indicator rule must be the last one in the sheet.
        EXPECT_EQ(c.sheet.endsWith(QStringLiteral("::menu-indicator{image:url(images/btn_menu_indicator.png);}")),
                  c.menuIndicator);
    }
}

}  // namespace
