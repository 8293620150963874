// Draws the pictures of the tag editor into a folder:
// lumo_draw_editor_pictures <folder>. The editor's empty picture and the
// position track's blocks, handles and eyes. Every picture is opaque to its
// edges, drawn on the colour it lies on.
#include <QPainter>
#include <QPainterPath>

#include "PictureFile.h"

namespace {

const QColor kEditor(50, 50, 50);  // the editor's background
const QColor kBlock(70, 120, 180);
const QColor kSelected(230, 150, 50);
const QColor kHidden(96, 96, 96);
const QColor kSlot(36, 36, 36);
const QColor kMark(235, 235, 235);
const QColor kMarkHover(255, 230, 90);
const QColor kEye(190, 190, 190);
const QColor kEyeHover(255, 255, 255);

using lumo::pictures::Draw;

// A block of the track: a face with a light top and a dark bottom line.
Draw Block(QColor face, bool hatched) {
    return [=](QPainter& p, const QRect& r) {
        p.fillRect(r, face);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), face.lighter(140));
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), face.darker(160));
        if (!hatched) return;
        p.setPen(QPen(face.darker(130), 1));
        for (int x = -r.height(); x < r.width(); x += 4) p.drawLine(x, r.bottom(), x + r.height(), r.top());
    };
}

// A slot behind a record shorter than its second.
void Slot(QPainter& p, const QRect& r) {
    p.fillRect(r, kSlot);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), kSlot.darker(150));
}

// A handle: the lower triangle at the block's left or right edge.
Draw Handle(bool left, QColor colour) {
    return [=](QPainter& p, const QRect& r) {
        QPainterPath path;
        const double w = r.width(), h = r.height();
        if (left) {
            path.moveTo(0, 0);
            path.lineTo(0, h);
            path.lineTo(w, h);
        } else {
            path.moveTo(w, 0);
            path.lineTo(w, h);
            path.lineTo(0, h);
        }
        path.closeSubpath();
        p.fillPath(path, colour);
    };
}

// The eye over the selected record: open (the record is shown) or closed.
Draw Eye(bool open, QColor colour) {
    return [=](QPainter& p, const QRect& r) {
        const QRectF box = QRectF(r).adjusted(1, 1.5, -1, -1.5);
        p.setPen(QPen(colour, 1.2));
        if (open) {
            QPainterPath lids;
            lids.moveTo(box.left(), box.center().y());
            lids.quadTo(box.center().x(), box.top() - 2, box.right(), box.center().y());
            lids.quadTo(box.center().x(), box.bottom() + 2, box.left(), box.center().y());
            p.drawPath(lids);
            p.setBrush(colour);
            p.drawEllipse(box.center(), 1.8, 1.8);
            return;
        }
        QPainterPath lid;
        lid.moveTo(box.left(), box.center().y() - 1);
        lid.quadTo(box.center().x(), box.bottom() + 1, box.right(), box.center().y() - 1);
        p.drawPath(lid);
        for (double x : {box.left() + 3, box.center().x(), box.right() - 3})
            p.drawLine(QPointF(x, box.center().y() + 2), QPointF(x, box.bottom() + 1));
    };
}

// The editor's picture area without a picture: a frame with a landscape.
void EmptyPicture(QPainter& p, const QRect& r) {
    p.fillRect(r, kSlot);
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const QColor glyph(88, 88, 88);
    QPainterPath hills;
    hills.moveTo(r.width() * 0.22, r.height() * 0.72);
    hills.lineTo(r.width() * 0.42, r.height() * 0.42);
    hills.lineTo(r.width() * 0.55, r.height() * 0.58);
    hills.lineTo(r.width() * 0.64, r.height() * 0.48);
    hills.lineTo(r.width() * 0.78, r.height() * 0.72);
    hills.closeSubpath();
    p.fillPath(hills, glyph);
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawEllipse(QPointF(r.width() * 0.68, r.height() * 0.3), 7, 7);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<lumo::pictures::Picture> pictures = {
        {"wnd_tag_bk.png", {152, 101}, kSlot, EmptyPicture},
        {"e_bg_thumb.png", {60, 17}, kBlock, Block(kBlock, false)},
        {"e_bg_thumb_h.png", {60, 17}, kSelected, Block(kSelected, false)},
        {"e_bg_thumb_hide.png", {60, 17}, kHidden, Block(kHidden, true)},
        {"e_bg_thumb_bg.png", {60, 17}, kSlot, Slot},
        // The handles lie on the selected block.
        {"e_bg_scale_l.png", {6, 8}, kSelected, Handle(true, kMark)},
        {"e_bg_scale_r.png", {6, 8}, kSelected, Handle(false, kMark)},
        {"e_bg_scale_l2.png", {6, 8}, kSelected, Handle(true, kMarkHover)},
        {"e_bg_scale_r2.png", {6, 8}, kSelected, Handle(false, kMarkHover)},
        // The eyes lie on the editor above the blocks.
        {"e_bg_eye.png", {14, 10}, kEditor, Eye(true, kEye)},
        {"e_bg_eye_h.png", {14, 10}, kEditor, Eye(true, kEyeHover)},
        {"e_bg_eye_cls.png", {14, 10}, kEditor, Eye(false, kEye)},
        {"e_bg_eye_cls_h.png", {14, 10}, kEditor, Eye(false, kEyeHover)},
    };
    return lumo::pictures::SaveAll(argc, argv, "lumo_draw_editor_pictures", pictures);
}
