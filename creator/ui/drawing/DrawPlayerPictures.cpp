// Draws the pictures of the video window's player controls into a folder:
// lumo_draw_player_pictures <folder>. The position bar, the tool strip with
// its buttons and volume slider, and the go-to popup. Every picture is
// opaque to its edges.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "PictureFile.h"

namespace {

const QColor kBar(56, 56, 56);  // the position bar's background
const QColor kStrip(40, 43, 52);
const QColor kStripEdge(90, 96, 110);
const QColor kGlyph(210, 212, 218);
const QColor kGlyphHover(255, 255, 255);
const QColor kGlyphPressed(150, 190, 240);
const QColor kGlyphDisabled(100, 104, 112);

using lumo::pictures::Draw;
using lumo::pictures::Triangle;

Draw Fill(QColor colour, QColor line) {
    return [=](QPainter& p, const QRect& r) {
        p.fillRect(r, colour);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), line);
    };
}

// The strip's background: a 6-pixel rim around a dark inside.
void StripBorder(QPainter& p, const QRect& r) {
    p.fillRect(r, kStripEdge);
    p.fillRect(r.adjusted(1, 1, -1, -1), QColor(30, 32, 38));
    p.fillRect(r.adjusted(6, 6, -6, -6), kStrip);
}

// The go-to popup's background: a rim and a light inside for the fields.
void GoToBackground(QPainter& p, const QRect& r) {
    p.fillRect(r, kStripEdge);
    p.fillRect(r.adjusted(1, 1, -1, -1), kStrip);
}

// The handle of the position bar: a rounded knob over the track.
void Handle(QPainter& p, const QRect& r) {
    p.fillRect(r, kBar);
    p.setPen(QPen(QColor(30, 30, 30), 1));
    QLinearGradient face(0, 0, 0, r.height());
    face.setColorAt(0, QColor(250, 250, 250));
    face.setColorAt(1, QColor(190, 192, 198));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(r).adjusted(4.5, 0.5, -4.5, -0.5), 3, 3);
}

enum class Glyph { Rewind, PreviousFrame, Play, Pause, NextFrame, FastForward, Speaker, SpeakerMuted };

void DrawGlyph(QPainter& p, const QRect& r, Glyph glyph, QColor colour) {
    const QPointF c = QRectF(r).center();
    switch (glyph) {
    case Glyph::Rewind:
        Triangle(p, c + QPointF(-5, 0), 5, 8, false, colour);
        Triangle(p, c + QPointF(0, 0), 5, 8, false, colour);
        break;
    case Glyph::FastForward:
        Triangle(p, c + QPointF(5, 0), 5, 8, true, colour);
        Triangle(p, c + QPointF(0, 0), 5, 8, true, colour);
        break;
    case Glyph::PreviousFrame:
        p.fillRect(QRectF(c.x() - 4, c.y() - 4, 2, 8), colour);
        Triangle(p, c + QPointF(-2, 0), 6, 8, false, colour);
        break;
    case Glyph::NextFrame:
        p.fillRect(QRectF(c.x() + 2, c.y() - 4, 2, 8), colour);
        Triangle(p, c + QPointF(2, 0), 6, 8, true, colour);
        break;
    case Glyph::Play: Triangle(p, c + QPointF(4, 0), 8, 10, true, colour); break;
    case Glyph::Pause:
        p.fillRect(QRectF(c.x() - 4, c.y() - 5, 3, 10), colour);
        p.fillRect(QRectF(c.x() + 1, c.y() - 5, 3, 10), colour);
        break;
    case Glyph::Speaker:
    case Glyph::SpeakerMuted: {
        QPainterPath path;
        path.moveTo(c + QPointF(-6, -2));
        path.lineTo(c + QPointF(-3, -2));
        path.lineTo(c + QPointF(1, -6));
        path.lineTo(c + QPointF(1, 6));
        path.lineTo(c + QPointF(-3, 2));
        path.lineTo(c + QPointF(-6, 2));
        path.closeSubpath();
        p.fillPath(path, colour);
        p.setPen(QPen(colour, 1.2));
        if (glyph == Glyph::Speaker) {
            p.drawArc(QRectF(c.x() - 1, c.y() - 4, 6, 8), -60 * 16, 120 * 16);
        } else {
            p.drawLine(c + QPointF(3, -3), c + QPointF(7, 3));
            p.drawLine(c + QPointF(3, 3), c + QPointF(7, -3));
        }
        break;
    }
    }
}

// A button of the strip, 19 x 18: the glyph on the strip's colour.
Draw Button(Glyph glyph, QColor colour) {
    return [=](QPainter& p, const QRect& r) {
        p.fillRect(r, kStrip);
        DrawGlyph(p, r, glyph, colour);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_draw_player_pictures <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) return 1;
    struct Picture {
        QString name;
        QSize size;
        QColor base;
        Draw draw;
    };
    std::vector<Picture> pictures = {
        // The position bar: track, played part and handle.
        {QStringLiteral("progressbar_bk.png"), {8, 8}, kBar, Fill(QColor(24, 24, 26), QColor(14, 14, 16))},
        {QStringLiteral("progressbar_pr.png"), {8, 8}, kBar, Fill(QColor(70, 140, 220), QColor(110, 170, 240))},
        {QStringLiteral("xPosBar.png"), {20, 24}, kBar, Handle},
        // The strip's and the popup's backgrounds.
        {QStringLiteral("main_border.png"), {24, 24}, kStrip, StripBorder},
        {QStringLiteral("wnd_goto_bk.png"), {244, 33}, kStrip, GoToBackground},
        // The volume slider.
        {QStringLiteral("pg_horizontal_bg.png"), {10, 5}, kStrip, Fill(QColor(20, 20, 22), QColor(10, 10, 12))},
        {QStringLiteral("bg_progress.png"), {10, 5}, kStrip, Fill(QColor(70, 140, 220), QColor(110, 170, 240))},
        {QStringLiteral("pg_hand_normal.png"), {8, 17}, kStrip, Fill(QColor(220, 222, 228), QColor(250, 250, 250))},
    };
    // The strip's buttons in their four states, named after the buttons.
    const struct {
        const char* stem;
        Glyph glyph;
    } buttons[] = {
        {"btn_forward5", Glyph::Rewind},   {"btn_preframe", Glyph::PreviousFrame}, {"btn_play", Glyph::Play},
        {"btn_pause", Glyph::Pause},       {"btn_nextframe", Glyph::NextFrame},    {"btn_back5", Glyph::FastForward},
        {"btn_mute", Glyph::SpeakerMuted}, {"btn_mute2", Glyph::Speaker},
    };
    const struct {
        const char* suffix;
        QColor colour;
    } states[] = {
        {"_normal.png", kGlyph},
        {"_hover.png", kGlyphHover},
        {"_click.png", kGlyphPressed},
        {"_disable.png", kGlyphDisabled},
    };
    for (const auto& button : buttons)
        for (const auto& state : states)
            pictures.push_back({QLatin1String(button.stem) + QLatin1String(state.suffix),
                                {19, 18},
                                kStrip,
                                Button(button.glyph, state.colour)});
    bool ok = true;
    for (const Picture& picture : pictures)
        ok = lumo::pictures::Save(folder, picture.name, picture.size, picture.base, picture.draw, true) && ok;
    return ok ? 0 : 1;
}
