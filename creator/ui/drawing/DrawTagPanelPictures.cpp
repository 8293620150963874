// Draws the pictures of the tag panel and its strip into a folder:
// lumo_draw_tag_panel_pictures <folder>. The strip's check box of an
// embedded tag, the switch, view-mode and scroll buttons in their four
// states, the view menu's icons and indicator, and the add area. Every
// picture is opaque to its edges.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <deque>
#include <string>

#include "PictureFile.h"

namespace {

// The base of most pictures and the fill behind every button; the menu icons alone sit on the
// light menu colour.
const QColor kPanel(31, 31, 31);  // the panel's background
const QColor kMenu(240, 240, 240);
const QColor kGlyph(190, 192, 198);
const QColor kGlyphHover(255, 255, 255);
const QColor kGlyphPressed(90, 160, 235);
const QColor kGlyphDisabled(85, 85, 88);
const QColor kMenuGlyph(70, 74, 84);

using lumo::pictures::Draw;
using lumo::pictures::Picture;
using lumo::pictures::Triangle;

enum class Glyph { Frames, Picture, All, Self, Checked, Left, Right };

// A glyph of about 14 x 14 around the centre of r.
void DrawGlyph(QPainter& p, const QRect& r, Glyph glyph, QColor colour) {
    const QPointF c = QRectF(r).center();
    // A 1.5-pixel round-capped outline pen with no brush is the default; Picture and Self add a
    // brush, and Checked a thicker pen.
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Frames:  // a film strip
        p.drawRect(QRectF(c.x() - 6.5, c.y() - 5.5, 13, 11));
        for (int i = 0; i < 3; ++i) {
            // Perforations along the top and bottom edges, each 2 wide at x offsets -5, -1 and 3.
            p.fillRect(QRectF(c.x() - 5 + i * 4, c.y() - 4.5, 2, 1.5), colour);
            p.fillRect(QRectF(c.x() - 5 + i * 4, c.y() + 3, 2, 1.5), colour);
        }
        break;
    case Glyph::Picture: {  // a landscape in a frame
        p.drawRect(QRectF(c.x() - 6.5, c.y() - 5.5, 13, 11));
        QPainterPath hill;
        hill.moveTo(c + QPointF(-5.5, 4.5));
        hill.lineTo(c + QPointF(-1.5, -1));
        hill.lineTo(c + QPointF(1.5, 2));
        hill.lineTo(c + QPointF(3.5, 0));
        hill.lineTo(c + QPointF(5.5, 4.5));
        hill.closeSubpath();
        p.fillPath(hill, colour);
        p.setBrush(colour);
        // The sun: a filled dot of radius 1.2 up and right of the centre.
        p.drawEllipse(QPointF(c.x() + 3, c.y() - 2.5), 1.2, 1.2);
        break;
    }
    case Glyph::All:  // four tiles
        // i % 2 picks the column and i / 2 the row, placing 5 x 5 tiles at offsets -6 and +1,
        // which leaves a 2-pixel gap in a 12-pixel span.
        for (int i = 0; i < 4; ++i) p.fillRect(QRectF(c.x() - 6 + (i % 2) * 7, c.y() - 6 + (i / 2) * 7, 5, 5), colour);
        break;
    case Glyph::Self:  // a person
        p.setBrush(colour);
        p.drawEllipse(QPointF(c.x(), c.y() - 3), 2.5, 2.5);
        // Angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half of the ellipse,
        // forming the shoulders below the head.
        p.drawChord(QRectF(c.x() - 5.5, c.y() + 1, 11, 9), 0, 180 * 16);
        break;
    case Glyph::Checked:  // a tick
        p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({c + QPointF(-5, 0), c + QPointF(-1.5, 4), c + QPointF(5.5, -4.5)}));
        break;
    // The tip is at c ± 4 and the base 7 pixels back, so each arrow spans from -4 to 3, or from -3
    // to 4, around the centre.
    case Glyph::Left: Triangle(p, c + QPointF(-4, 0), 7, 12, false, colour); break;
    case Glyph::Right: Triangle(p, c + QPointF(4, 0), 7, 12, true, colour); break;
    }
}

Draw Button(Glyph glyph, QColor colour, QColor rim) {
    return [=](QPainter& p, const QRect& r) {
        // The panel colour is filled first; the rim sits on half-pixel coordinates so its 1-pixel
        // line stays inside the picture, and the glyph is drawn over it last.
        p.fillRect(r, kPanel);
        p.setPen(QPen(rim, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        DrawGlyph(p, r, glyph, colour);
    };
}

Draw MenuIcon(Glyph glyph) {
    // No background fill: the menu colour comes from the base that the picture entry gives Save.
    return [=](QPainter& p, const QRect& r) { DrawGlyph(p, r, glyph, kMenuGlyph); };
}

// The check box of an embedded tag: ticked, greyed.
void CheckBoxDisabled(QPainter& p, const QRect& r) {
    // A darker rim, a grey inside, and a tick at fixed points for 14 x 14, drawn with whatever
    // antialiasing Save set.
    p.fillRect(r, QColor(110, 112, 118));
    p.fillRect(r.adjusted(1, 1, -1, -1), QColor(170, 172, 176));
    p.setPen(QPen(QColor(100, 102, 108), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(6, 10), QPointF(10.5, 4)}));
}

void MenuIndicator(QPainter& p, const QRect& r) {
    QPainterPath path;
    path.moveTo(r.left() + 0.5, r.top() + 0.5);
    path.lineTo(r.right() + 0.5, r.top() + 0.5);
    // For 7 x 4, QRect::center() is (3, 1), so the path runs (0.5, 0.5), (6.5, 0.5), (3.5, 3.5): a
    // downward triangle.
    path.lineTo(r.center().x() + 0.5, r.bottom() + 0.5);
    path.closeSubpath();
    p.fillPath(path, kGlyph);
}

// The add area: a dashed rim around a plus.
Draw AddArea(QColor colour) {
    return [=](QPainter& p, const QRect& r) {
        p.setPen(QPen(colour, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // The left side sits 5.5 pixels in, leaving the first five columns in the base colour; the
        // other sides are on the edge pixels.
        p.drawRect(QRectF(r).adjusted(5.5, 0.5, -0.5, -0.5));
        // The plus is centred right of that margin: for 120 x 94 the centre is (62.5, 47), with
        // arms 12 long each way.
        const QPointF c = QRectF(r.adjusted(5, 0, 0, 0)).center();
        p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-12, 0), c + QPointF(12, 0));
        p.drawLine(c + QPointF(0, -12), c + QPointF(0, 12));
    };
}

}  // namespace

int main(int argc, char** argv) {
    // A deque keeps existing elements in place when one is added at the end, so each c_str() taken
    // below stays valid; the Picture entries store only the pointer.
    std::deque<std::string> names;  // the buttons' names live as long as the list
    std::vector<Picture> pictures = {
        {"checkbox_checked_dis.png", {14, 14}, kPanel, CheckBoxDisabled},
        {"btn_menu_indicator.png", {7, 4}, kPanel, MenuIndicator},
        {"menu_icon_all.png", {16, 16}, kMenu, MenuIcon(Glyph::All)},
        {"menu_icon_self.png", {16, 16}, kMenu, MenuIcon(Glyph::Self)},
        {"menu_icon_checked.png", {16, 16}, kMenu, MenuIcon(Glyph::Checked)},
        {"tag_add_normal.png", {120, 94}, kPanel, AddArea(QColor(110, 112, 118))},
        {"tag_add_hover.png", {120, 94}, kPanel, AddArea(QColor(200, 202, 208))},
    };
    // Seven buttons, each drawn in the four states below, give 28 pictures named stem plus suffix;
    // the scroll buttons are taller.
    const struct {
        const char* stem;
        Glyph glyph;
        QSize size;
    } buttons[] = {
        {"btn_switch_1", Glyph::Frames, {24, 24}},      {"btn_switch_2", Glyph::Picture, {24, 24}},
        {"btn_view_all", Glyph::All, {24, 24}},         {"btn_view_self", Glyph::Self, {24, 24}},
        {"btn_view_checked", Glyph::Checked, {24, 24}}, {"btn_move_left", Glyph::Left, {24, 36}},
        {"btn_move_right", Glyph::Right, {24, 36}},
    };
    // Each state pairs a glyph colour with the rim colour drawn around it.
    const struct {
        const char* suffix;
        QColor glyph, rim;
    } states[] = {
        {"_normal.png", kGlyph, QColor(60, 60, 64)},
        {"_hover.png", kGlyphHover, QColor(100, 100, 106)},
        {"_click.png", kGlyphPressed, QColor(60, 100, 150)},
        {"_disable.png", kGlyphDisabled, QColor(45, 45, 48)},
    };
    for (const auto& button : buttons)
        for (const auto& state : states)
            pictures.push_back({names.emplace_back(std::string(button.stem) + state.suffix).c_str(), button.size,
                                kPanel, Button(button.glyph, state.glyph, state.rim)});
    // SaveAll checks the command line and makes the folder, so the list is built even when the
    // command line is wrong.
    return lumo::pictures::SaveAll(argc, argv, "lumo_draw_tag_panel_pictures", pictures);
}
