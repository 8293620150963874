// Draws the pictures of the task list and of the subtitle dialog into a
// folder: lumo_draw_list_pictures <folder>. Every picture is opaque to its
// edges.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "PictureFile.h"

namespace {

const QColor kList(38, 41, 49);  // the list's background
const QColor kArrow(170, 174, 184);
const QColor kArrowHover(255, 255, 255);
const QColor kBadge(64, 120, 200);
const QColor kBadgeHover(88, 146, 230);

using lumo::pictures::Draw;

// A small triangle: pointing right when collapsed, down when expanded.
void Arrow(QPainter& p, QPointF centre, bool expanded, QColor colour) {
    QPainterPath path;
    if (expanded) {
        path.moveTo(centre + QPointF(-4, -2));
        path.lineTo(centre + QPointF(4, -2));
        path.lineTo(centre + QPointF(0, 3));
    } else {
        path.moveTo(centre + QPointF(-2, -4));
        path.lineTo(centre + QPointF(3, 0));
        path.lineTo(centre + QPointF(-2, 4));
    }
    path.closeSubpath();
    p.fillPath(path, colour);
}

// Without tags: the arrow alone, 12 x 12.
Draw Branch(bool expanded, bool hover) {
    return [=](QPainter& p, const QRect& r) { Arrow(p, QRectF(r).center(), expanded, hover ? kArrowHover : kArrow); };
}

// With tags, 20 x 20: the badge on the left, under the count the list writes
// with its base line 15 pixels below the picture's top and 3 pixels in, and
// the arrow clear of it on the right.
Draw BranchWithTags(bool expanded, bool hover) {
    return [=](QPainter& p, const QRect&) {
        p.setPen(Qt::NoPen);
        p.setBrush(hover ? kBadgeHover : kBadge);
        p.drawRoundedRect(QRectF(0, 3, 14, 15), 4, 4);
        Arrow(p, QPointF(17, 10.5), expanded, hover ? kArrowHover : kArrow);
    };
}

Draw Gradient(QColor top, QColor bottom, QColor line) {
    return [=](QPainter& p, const QRect& r) {
        QLinearGradient g(0, 0, 0, r.height());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.fillRect(r, g);
        p.fillRect(QRect(0, r.height() - 1, r.width(), 1), line);
    };
}

// A rectangle of text lines with a corner folded: the tag icon, 16 x 16.
void TagIcon(QPainter& p, const QRect& r) {
    p.setPen(QPen(QColor(120, 190, 255), 1.2));
    p.setBrush(QColor(52, 70, 96));
    QPainterPath path;
    path.moveTo(2.5, 3.5);
    path.lineTo(10.5, 3.5);
    path.lineTo(14.5, 8);
    path.lineTo(10.5, 12.5);
    path.lineTo(2.5, 12.5);
    path.closeSubpath();
    p.drawPath(path);
    p.setBrush(QColor(120, 190, 255));
    p.drawEllipse(QPointF(10, 8), 1.3, 1.3);
    (void)r;
}

// The status marks, 10 x 14, side by side left of the status text: a caption
// box with two text lines (subtitle file) and a lightning bolt (hardware
// acceleration).
void SubtitleMark(QPainter& p, const QRect&) {
    const QColor colour(240, 200, 90);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 2.5, 9, 9), 2, 2);
    p.fillRect(QRectF(2, 5, 6, 1), colour);
    p.fillRect(QRectF(3, 8, 4, 1), colour);
}

void AccelMark(QPainter& p, const QRect&) {
    QPainterPath bolt;
    bolt.moveTo(6.5, 1);
    bolt.lineTo(1.5, 8);
    bolt.lineTo(5, 8);
    bolt.lineTo(3.5, 13);
    bolt.lineTo(8.5, 6);
    bolt.lineTo(5, 6);
    bolt.closeSubpath();
    p.fillPath(bolt, QColor(110, 220, 130));
}

// The face of the dialog's small buttons: normal (0), hover (1), checked or
// pressed (2).
void ButtonFace(QPainter& p, const QRect& r, int state) {
    const QColor face = state == 2 ? QColor(190, 210, 236) : state == 1 ? QColor(232, 238, 246) : QColor(246, 246, 247);
    const QColor border = state == 0 ? QColor(160, 164, 172) : QColor(80, 130, 200);
    p.setPen(QPen(border, 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// The bold, italic and underline toggles, 24 x 22: normal, hover, checked.
Draw Toggle(const QString& letter, int kind, int state) {
    return [=](QPainter& p, const QRect& r) {
        ButtonFace(p, r, state);
        QFont font = p.font();
        font.setPixelSize(14);
        font.setBold(kind == 0);
        font.setItalic(kind == 1);
        font.setUnderline(kind == 2);
        p.setFont(font);
        p.setPen(QColor(40, 40, 40));
        p.drawText(r, Qt::AlignCenter, letter);
    };
}

// The subtitle file button, 30 x 22: a folder on the button face.
Draw Browse(int state) {
    return [=](QPainter& p, const QRect& r) {
        ButtonFace(p, r, state);
        const QRectF folder(r.center().x() - 7, r.center().y() - 4, 14, 10);
        p.setPen(QPen(QColor(150, 110, 30), 1));
        p.setBrush(QColor(232, 186, 80));
        p.drawRect(QRectF(folder.left(), folder.top() - 2, 6, 3));
        p.drawRect(folder);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_draw_list_pictures <folder>\n");
        return 2;
    }
    // Letters need the font database, which needs an application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) return 1;
    struct Picture {
        const char* name;
        QSize size;
        QColor base;
        Draw draw;
    };
    const QColor dialog(240, 241, 243);
    const Picture pictures[] = {
        {"list_branch_coll.png", {12, 12}, kList, Branch(false, false)},
        {"list_branch_exp.png", {12, 12}, kList, Branch(true, false)},
        {"list_branch_coll_h.png", {12, 12}, kList, Branch(false, true)},
        {"list_branch_exp_h.png", {12, 12}, kList, Branch(true, true)},
        {"list_branch_coll_n.png", {20, 20}, kList, BranchWithTags(false, false)},
        {"list_branch_exp_n.png", {20, 20}, kList, BranchWithTags(true, false)},
        {"list_branch_coll_n_h.png", {20, 20}, kList, BranchWithTags(false, true)},
        {"list_branch_exp_n_h.png", {20, 20}, kList, BranchWithTags(true, true)},
        {"list_view_hover.png", {8, 40}, kList, Gradient(QColor(58, 63, 76), QColor(50, 55, 66), QColor(30, 32, 38))},
        {"list_view_selected.png",
         {8, 40},
         kList,
         Gradient(QColor(44, 86, 146), QColor(36, 72, 124), QColor(24, 48, 86))},
        {"list_item_sub.png", {8, 30}, kList, Gradient(QColor(44, 47, 56), QColor(42, 45, 54), QColor(34, 36, 43))},
        {"list_item_sub_hover.png",
         {8, 30},
         kList,
         Gradient(QColor(60, 65, 78), QColor(54, 58, 70), QColor(34, 36, 43))},
        {"list_item_sub_selected.png",
         {8, 30},
         kList,
         Gradient(QColor(48, 92, 150), QColor(40, 78, 130), QColor(26, 52, 90))},
        {"list_video_tag.png", {16, 16}, kList, TagIcon},
        {"status_title.png", {10, 14}, kList, SubtitleMark},
        {"status_accel.png", {10, 14}, kList, AccelMark},
        {"btnSelectDir.png", {30, 22}, dialog, Browse(0)},
        {"btnSelectDir_h.png", {30, 22}, dialog, Browse(1)},
        {"btnSelectDir_c.png", {30, 22}, dialog, Browse(2)},
        {"btnBold.png", {24, 22}, dialog, Toggle(QStringLiteral("B"), 0, 0)},
        {"btnBold_h.png", {24, 22}, dialog, Toggle(QStringLiteral("B"), 0, 1)},
        {"btnBold_c.png", {24, 22}, dialog, Toggle(QStringLiteral("B"), 0, 2)},
        {"btnItalic.png", {24, 22}, dialog, Toggle(QStringLiteral("I"), 1, 0)},
        {"btnItalic_h.png", {24, 22}, dialog, Toggle(QStringLiteral("I"), 1, 1)},
        {"btnItalic_c.png", {24, 22}, dialog, Toggle(QStringLiteral("I"), 1, 2)},
        {"btnUnderline.png", {24, 22}, dialog, Toggle(QStringLiteral("U"), 2, 0)},
        {"btnUnderline_h.png", {24, 22}, dialog, Toggle(QStringLiteral("U"), 2, 1)},
        {"btnUnderline_c.png", {24, 22}, dialog, Toggle(QStringLiteral("U"), 2, 2)},
    };
    bool ok = true;
    for (const Picture& picture : pictures)
        ok = lumo::pictures::Save(folder, QString::fromLatin1(picture.name), picture.size, picture.base, picture.draw,
                                  true) &&
             ok;
    return ok ? 0 : 1;
}
