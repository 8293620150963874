// Draws the pictures of the windows' frames and buttons into a folder:
// lumo_draw_pictures <folder>. Every picture is opaque to its edges, so a
// desktop without a compositor shows no black corners.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "PictureFile.h"

namespace {

// The glyph grey is used for every normal title button and for the pressed max, restore and min
// buttons; the pressed close button uses white instead.
const QColor kOutline(22, 24, 28);
const QColor kBand(46, 50, 60);       // title band and frame sides
const QColor kBandLight(62, 67, 80);  // the band's top line
const QColor kBody(240, 241, 243);    // the dialog's inside
const QColor kGlyph(200, 200, 200);

using lumo::pictures::Draw;

// The band of the frame: the title band at the top, the sides and bottom.
void Band(QPainter& p, const QRect& r, bool top, bool bottom, bool left, bool right) {
    // The whole rectangle takes the band colour first, so each edge line below overwrites just one
    // row or column.
    p.fillRect(r, kBand);
    if (top) {
        // Top pieces get the dark outline on row 0 and the lighter line on row 1; the two rows do
        // not overlap, so the order of these fills does not matter.
        p.fillRect(QRect(r.left(), r.top() + 1, r.width(), 1), kBandLight);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), kOutline);
    }
    // QRect::bottom() and right() are the last row and column inside r (top + height - 1), so on a
    // 5 x 5 corner the outline lands on row 4.
    if (bottom) p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), kOutline);
    if (left) p.fillRect(QRect(r.left(), r.top(), 1, r.height()), kOutline);
    if (right) p.fillRect(QRect(r.right(), r.top(), 1, r.height()), kOutline);
}

enum class Glyph { Close, Min, Max, Restore };

// Turns antialiasing on itself because this program calls Save with it off; the painter's pen and
// brush stay changed afterwards.
void DrawGlyph(QPainter& p, const QRect& r, Glyph glyph, QColor colour) {
    p.setRenderHint(QPainter::Antialiasing);
    // A 1.5-pixel pen with square caps and mitred joins keeps line ends and box corners sharp.
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // The centre comes from a QRectF, so for a 35 x 30 button it is (17.5, 15); the close cross
    // then runs from (13, 10.5) to (22, 19.5).
    const QPointF c = QRectF(r).center();
    switch (glyph) {
    case Glyph::Close:
        p.drawLine(c + QPointF(-4.5, -4.5), c + QPointF(4.5, 4.5));
        p.drawLine(c + QPointF(-4.5, 4.5), c + QPointF(4.5, -4.5));
        break;
    case Glyph::Min: p.drawLine(c + QPointF(-5, 4), c + QPointF(5, 4)); break;
    // A 10 x 9 box centred on c.
    case Glyph::Max: p.drawRect(QRectF(c.x() - 5, c.y() - 4.5, 10, 9)); break;
    case Glyph::Restore:
        // The front box is smaller and moved down-left; the polyline draws the corner of a box
        // behind it and stops at x + 3, the front box's right edge.
        p.drawRect(QRectF(c.x() - 5, c.y() - 2.5, 8, 7));
        p.drawPolyline(QPolygonF({c + QPointF(-2.5, -2.5), c + QPointF(-2.5, -5), c + QPointF(5, -5), c + QPointF(5, 2),
                                  c + QPointF(3, 2)}));
        break;
    }
}

// A title-bar button, 35 x 30, on the band.
Draw TitleButton(Glyph glyph, QColor background, QColor colour) {
    // The lambda copies glyph and colours, so the returned Draw stays usable after this call; the
    // background covers the whole picture before the glyph is drawn.
    return [=](QPainter& p, const QRect& r) {
        p.fillRect(r, background);
        DrawGlyph(p, r, glyph, colour);
    };
}

// A push button of the dialogs, 75 x 25: a rounded face on the body colour.
Draw PushButton(QColor top, QColor bottom, QColor border) {
    return [=](QPainter& p, const QRect& r) {
        // Antialiasing is set here because this program saves without it. Corners outside the
        // rounded face keep the base colour Save filled in, which main sets to the body colour.
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient face(r.topLeft(), r.bottomLeft());
        face.setColorAt(0, top);
        face.setColorAt(1, bottom);
        p.setPen(QPen(border, 1));
        p.setBrush(face);
        // The half-pixel inset puts the 1-pixel border on pixel centres: for 75 x 25 it runs from
        // 0.5 to 74.5 across, so it stays fully inside the picture.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    };
}

// The message box's picture, 33 x 33: an "i" in a blue disc.
void Information(QPainter& p, const QRect& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 120, 200));
    // The disc is inset 1.5 pixels, leaving the corners in the base colour.
    p.drawEllipse(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5));
    p.setBrush(Qt::white);
    // Fixed coordinates that assume r starts at (0, 0) and is 33 wide: the dot and the stem are
    // both 4 wide from 14.5, centred on x = 16.5, the disc's centre.
    p.drawEllipse(QRectF(14.5, 7, 4, 4));
    p.drawRoundedRect(QRectF(14.5, 13, 4, 13), 1, 1);
}

// The check box of the Picnote table, 14 x 14: a white box to its edges,
// with a tick when checked.
Draw CheckBox(bool checked) {
    return [=](QPainter& p, const QRect& r) {
        // A 1-pixel grey rim, then a white 12 x 12 inside from (1, 1); the unchecked picture stops
        // after these two fills.
        p.fillRect(r, QColor(120, 126, 138));
        p.fillRect(r.adjusted(1, 1, -1, -1), Qt::white);
        if (!checked) return;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(40, 110, 200), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The tick's points are fixed for a 14 x 14 picture at (0, 0).
        p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(6, 10), QPointF(10.5, 4)}));
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for a wrong command line, 1 when the folder cannot be made or any picture
    // cannot be saved, otherwise 0.
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_draw_pictures <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder already exists, so a rerun writes the pictures into it
    // again.
    if (!QDir().mkpath(folder)) return 1;
    struct Picture {
        const char* name;
        QSize size;
        Draw draw;
    };
    // Backgrounds for the title buttons' hover and pressed states; the close button has its own
    // reds.
    const QColor hover(72, 78, 94), pressed(32, 35, 42), closeHover(196, 58, 48), closePressed(150, 40, 34);
    // Each entry gives a file name, a size and a drawing. All are saved on the body colour, which
    // shows only where a drawing leaves pixels unpainted, such as the push buttons' and message
    // picture's corners.
    const Picture pictures[] = {
        // The frame: a 30-pixel title band, 5-pixel sides and bottom.
        {"wnd_border_top_left.png", {5, 30}, [](QPainter& p, const QRect& r) { Band(p, r, true, false, true, false); }},
        {"wnd_border_top_center.png",
         {1, 30},
         [](QPainter& p, const QRect& r) { Band(p, r, true, false, false, false); }},
        {"wnd_border_top_right.png",
         {5, 30},
         [](QPainter& p, const QRect& r) { Band(p, r, true, false, false, true); }},
        {"wnd_border_right_center.png",
         {5, 1},
         [](QPainter& p, const QRect& r) { Band(p, r, false, false, false, true); }},
        {"wnd_border_bottom_right.png",
         {5, 5},
         [](QPainter& p, const QRect& r) { Band(p, r, false, true, false, true); }},
        {"wnd_border_bottom_center.png",
         {1, 5},
         [](QPainter& p, const QRect& r) { Band(p, r, false, true, false, false); }},
        {"wnd_border_bottom_left.png",
         {5, 5},
         [](QPainter& p, const QRect& r) { Band(p, r, false, true, true, false); }},
        {"wnd_border_left_center.png",
         {5, 1},
         [](QPainter& p, const QRect& r) { Band(p, r, false, false, true, false); }},
        {"wnd_border_center.png", {1, 1}, [](QPainter& p, const QRect& r) { p.fillRect(r, kBody); }},
        // The title bar's buttons.
        {"max.png", {35, 30}, TitleButton(Glyph::Max, kBand, kGlyph)},
        {"max_hover.png", {35, 30}, TitleButton(Glyph::Max, hover, Qt::white)},
        {"max_pressed.png", {35, 30}, TitleButton(Glyph::Max, pressed, kGlyph)},
        {"btnRestore.png", {35, 30}, TitleButton(Glyph::Restore, kBand, kGlyph)},
        {"btnRestore_hover.png", {35, 30}, TitleButton(Glyph::Restore, hover, Qt::white)},
        {"btnRestore_pressed.png", {35, 30}, TitleButton(Glyph::Restore, pressed, kGlyph)},
        {"btn_close_normal.png", {35, 30}, TitleButton(Glyph::Close, kBand, kGlyph)},
        {"btn_close_hover.png", {35, 30}, TitleButton(Glyph::Close, closeHover, Qt::white)},
        {"btn_close_click.png", {35, 30}, TitleButton(Glyph::Close, closePressed, Qt::white)},
        {"btn_min_normal.png", {35, 30}, TitleButton(Glyph::Min, kBand, kGlyph)},
        {"btn_min_hover.png", {35, 30}, TitleButton(Glyph::Min, hover, Qt::white)},
        {"btn_min_click.png", {35, 30}, TitleButton(Glyph::Min, pressed, kGlyph)},
        // The message box.
        {"msg_information.png", {33, 33}, Information},
        {"btn_dialog_normal.png",
         {75, 25},
         PushButton(QColor(252, 252, 252), QColor(226, 228, 232), QColor(150, 154, 162))},
        {"btn_dialog_hover.png",
         {75, 25},
         PushButton(QColor(235, 244, 255), QColor(206, 224, 246), QColor(80, 130, 200))},
        {"btn_dialog_click.png",
         {75, 25},
         PushButton(QColor(200, 216, 238), QColor(224, 234, 248), QColor(60, 110, 180))},
        {"btn_dialog_disable.png",
         {75, 25},
         PushButton(QColor(236, 236, 236), QColor(236, 236, 236), QColor(190, 190, 190))},
        // The Picnote table.
        {"checkbox_checked.png", {14, 14}, CheckBox(true)},
        {"checkbox_unchecked.png", {14, 14}, CheckBox(false)},
    };
    bool ok = true;
    // Save comes before && ok, so every picture is still attempted after a failure; antialiasing
    // is passed as off, leaving it to the drawings that set it.
    for (const Picture& picture : pictures)
        ok =
            lumo::pictures::Save(folder, QString::fromLatin1(picture.name), picture.size, kBody, picture.draw, false) &&
            ok;
    return ok ? 0 : 1;
}
