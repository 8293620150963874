// Draws the pictures of the main window's bars into a folder:
// lumo_draw_main_pictures <folder>. Begin in its three states, Cancel, the
// JRP export, the Picnote generation, the folder button, import, settings
// and fold/unfold, each in its normal, hover, pressed and disabled look.
// Every picture is opaque to its edges.
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "PictureFile.h"

namespace {

using lumo::pictures::Draw;

// Every picture of this file is laid on this colour, including the bare gear, whose picture has no
// face of its own.
const QColor kBarColour(46, 50, 60);  // the bars' background, around the buttons

enum class Glyph { Play, Pause, Resume, Stop, ExportJrp, Picnote, Folder, Import, Gear, Fold, Unfold };

// Colours of one button state: top and bottom are the ends of the face's vertical gradient, rim is
// its 1-pixel outline, glyph is the symbol's colour.
struct Look {
    QColor top, bottom, rim, glyph;
};

// Four looks of one button colour: normal, hover, pressed, disabled.
struct Scheme {
    QColor base;
};

// State 0 is normal, 1 hover, 2 pressed, 3 disabled; any other value falls to the default and
// looks normal. Disabled ignores the scheme's base, so every disabled button gets the same grey
// whatever its colour.
Look LookOf(const Scheme& scheme, int state) {
    const QColor b = scheme.base;
    switch (state) {
    case 1: return {b.lighter(135), b.lighter(115), b.lighter(160), Qt::white};
    case 2: return {b.darker(130), b.darker(110), b.darker(150), QColor(220, 224, 232)};
    case 3: return {QColor(70, 73, 80), QColor(62, 65, 72), QColor(84, 87, 94), QColor(120, 122, 128)};
    default: return {b.lighter(115), b.darker(105), b.lighter(130), QColor(240, 242, 246)};
    }
}

// A triangle pointing right, centred on `centre`.
void Triangle(QPainter& p, QPointF centre, double w, double h, QColor colour) {
    // Shifts the point half the width to the right before handing it to the shared helper, so
    // callers here can pass the glyph's middle.
    lumo::pictures::Triangle(p, centre + QPointF(w / 2, 0), w, h, true, colour);
}

// Two chevrons 6 pixels apart, drawn as open strokes. d flips the direction: with left true and dx
// -3, the tip sits at c.x - 5.5 and both arms run back to c.x - 0.5, 5 pixels above and below, so
// the marks point left.
void Chevrons(QPainter& p, QPointF c, bool left, QColor colour) {
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double d = left ? -1 : 1;
    for (double dx : {-3.0, 3.0}) {
        const QPointF tip = c + QPointF(dx + 2.5 * d, 0);
        p.drawPolyline(QPolygonF({tip - QPointF(5 * d, 5), tip, tip - QPointF(5 * d, -5)}));
    }
}

void DrawGlyph(QPainter& p, const QRectF& r, Glyph glyph, QColor colour) {
    const QPointF c = r.center();
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Play: Triangle(p, c, 10, 12, colour); break;
    case Glyph::Pause:
        // Two 3.5-wide bars with a 3-pixel gap, spanning c.x - 5 to c.x - 1.5 and c.x + 1.5 to c.x
        // + 5, so the pair is centred.
        p.fillRect(QRectF(c.x() - 5, c.y() - 6, 3.5, 12), colour);
        p.fillRect(QRectF(c.x() + 1.5, c.y() - 6, 3.5, 12), colour);
        break;
    case Glyph::Resume:
        // A bar left of the centre, then a triangle moved 2 pixels right so the two don't overlap.
        p.fillRect(QRectF(c.x() - 7, c.y() - 6, 3, 12), colour);
        Triangle(p, c + QPointF(2, 0), 9, 12, colour);
        break;
    case Glyph::Stop: p.fillRect(QRectF(c.x() - 5, c.y() - 5, 10, 10), colour); break;
    case Glyph::ExportJrp: {
        // A sheet with an arrow leaving it.
        p.setPen(QPen(colour, 1.5));
        p.drawRect(QRectF(c.x() - 9, c.y() - 7, 10, 14));
        p.drawLine(QPointF(c.x() - 6, c.y() - 3), QPointF(c.x() - 2, c.y() - 3));
        p.drawLine(QPointF(c.x() - 6, c.y()), QPointF(c.x() - 2, c.y()));
        p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(c.x() - 1, c.y() + 3), QPointF(c.x() + 8, c.y() + 3));
        p.drawPolyline(
            QPolygonF({QPointF(c.x() + 5, c.y()), QPointF(c.x() + 8, c.y() + 3), QPointF(c.x() + 5, c.y() + 6)}));
        break;
    }
    case Glyph::Picnote: {
        // A picture: a frame with a hill and a sun.
        p.setPen(QPen(colour, 1.5));
        const QRectF frame(c.x() - 9, c.y() - 7, 18, 14);
        p.drawRect(frame);
        QPainterPath hill;
        hill.moveTo(frame.bottomLeft() + QPointF(1, -1));
        hill.lineTo(c + QPointF(-2, 0));
        hill.lineTo(c + QPointF(2, 4));
        hill.lineTo(c + QPointF(5, 1));
        hill.lineTo(frame.bottomRight() + QPointF(-1, -1));
        hill.closeSubpath();
        p.fillPath(hill, colour);
        p.setBrush(colour);
        p.drawEllipse(QPointF(c.x() + 4, c.y() - 3), 1.8, 1.8);
        break;
    }
    case Glyph::Folder:
    case Glyph::Import: {
        // Import's folder starts at a fixed 14 pixels from the left, leaving room for the plus at
        // x + 28 and the list bars at x + 40 to x + 58. In the 91-wide picture x is 14.5 and the
        // bars end at 72.5. The plain folder is 16 wide and is centred instead.
        const double x = glyph == Glyph::Import ? r.left() + 14 : c.x() - 8;
        QPainterPath folder;
        folder.moveTo(x, c.y() - 6);
        folder.lineTo(x + 6, c.y() - 6);
        folder.lineTo(x + 8, c.y() - 4);
        folder.lineTo(x + 16, c.y() - 4);
        folder.lineTo(x + 16, c.y() + 6);
        folder.lineTo(x, c.y() + 6);
        folder.closeSubpath();
        p.fillPath(folder, colour);
        if (glyph == Glyph::Import) {
            // A plus beside the folder, and the bar of a list.
            p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
            const QPointF plus(x + 28, c.y());
            p.drawLine(plus - QPointF(5, 0), plus + QPointF(5, 0));
            p.drawLine(plus - QPointF(0, 5), plus + QPointF(0, 5));
            p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
            for (double dy : {-4.0, 0.0, 4.0}) p.drawLine(QPointF(x + 40, c.y() + dy), QPointF(x + 58, c.y() + dy));
        }
        break;
    }
    case Glyph::Gear: {
        QPainterPath gear;
        constexpr int kTeeth = 8;
        // Sixteen points 22.5 degrees apart, alternating radius 7 on even steps and 5 on odd ones,
        // joined by straight lines into eight teeth.
        for (int i = 0; i < kTeeth * 2; ++i) {
            const double angle = i * M_PI / kTeeth;
            const double radius = i % 2 ? 5.0 : 7.0;
            const QPointF point = c + QPointF(radius * std::cos(angle), radius * std::sin(angle));
            if (i == 0) gear.moveTo(point);
            else gear.lineTo(point);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(c, 2.2, 2.2);
        // Subtracting the hole rather than painting over it lets the colour behind the gear show
        // through the middle.
        p.fillPath(gear.subtracted(hole), colour);
        break;
    }
    case Glyph::Fold: Chevrons(p, c, true, colour); break;
    case Glyph::Unfold: Chevrons(p, c, false, colour); break;
    }
}

Draw Button(Glyph glyph, Look look) {
    return [=](QPainter& p, const QRect& rect) {
        // Pulling the edges in by half a pixel puts the 1-pixel rim on pixel centres, so it stays
        // sharp under antialiasing.
        const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient face(0, r.top(), 0, r.bottom());
        face.setColorAt(0, look.top);
        face.setColorAt(1, look.bottom);
        p.setPen(QPen(look.rim, 1));
        p.setBrush(face);
        p.drawRoundedRect(r, 3, 3);
        // The glyph is drawn last so it lies on top of the face.
        DrawGlyph(p, r, glyph, look.glyph);
    };
}

// The settings button has no face: the gear on the strip's colour.
Draw Bare(Glyph glyph, Look look) {
    return [=](QPainter& p, const QRect& rect) { DrawGlyph(p, QRectF(rect), glyph, look.glyph); };
}

}  // namespace

// Each row of the table becomes four pictures, one per state, named stem plus suffix: 11 buttons
// give 44 files.
int main(int argc, char** argv) {
    const Scheme green{QColor(44, 140, 84)};
    const Scheme amber{QColor(196, 132, 40)};
    const Scheme blue{QColor(52, 104, 170)};
    const Scheme grey{QColor(86, 92, 106)};
    const Scheme red{QColor(170, 60, 56)};
    const struct {
        const char* stem;
        QSize size;
        Glyph glyph;
        Scheme scheme;
        bool bare;
    } buttons[] = {
        {"btn_begin0", {73, 28}, Glyph::Play, green, false},
        {"btn_begin1", {73, 28}, Glyph::Pause, amber, false},
        {"btn_begin2", {73, 28}, Glyph::Resume, green, false},
        {"btn_cancel", {73, 28}, Glyph::Stop, red, false},
        {"btn_export_jrp", {73, 28}, Glyph::ExportJrp, blue, false},
        {"btn_gen_seed", {73, 28}, Glyph::Picnote, blue, false},
        {"btn_select_directory", {35, 27}, Glyph::Folder, grey, false},
        {"btn_import", {91, 28}, Glyph::Import, blue, false},
        {"btn_set", {17, 18}, Glyph::Gear, Scheme{QColor(150, 156, 170)}, true},
        {"btn_expand", {34, 26}, Glyph::Fold, grey, false},
        {"btn_coll", {34, 26}, Glyph::Unfold, grey, false},
    };
    // The order of the suffixes must match the state numbers that LookOf takes.
    const char* const suffixes[] = {"_normal.png", "_hover.png", "_click.png", "_disable.png"};
    // Each Picture keeps only a pointer into these strings, which is why the strings are kept
    // alive here.
    std::vector<std::string> names;  // the pictures' names live as long as the list
    // Reserving every slot up front means push_back never reallocates. A reallocation would move
    // the strings and leave the pointers already held by earlier pictures dangling.
    names.reserve(std::size(buttons) * std::size(suffixes));
    std::vector<lumo::pictures::Picture> pictures;
    for (const auto& button : buttons)
        for (int state = 0; state < 4; ++state) {
            const Look look = LookOf(button.scheme, state);
            names.push_back(std::string(button.stem) + suffixes[state]);
            pictures.push_back({names.back().c_str(), button.size, kBarColour,
                                button.bare ? Bare(button.glyph, look) : Button(button.glyph, look)});
        }
    // main does no argument check of its own; argc and argv go to SaveAll together with the tool's
    // name.
    return lumo::pictures::SaveAll(argc, argv, "lumo_draw_main_pictures", pictures);
}
