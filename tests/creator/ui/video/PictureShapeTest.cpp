// Turned and non-square sources in the windows, offscreen over the real
// core: the video window places the picture a viewer sees with bars around
// it, and the tag strip's thumbnail shows that picture upright, from the
// frame the image engine grabbed (the one a Picnote saves).
#include <QTest>

#include <algorithm>
#include <cmath>

#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "tests/common/ShapeClips.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TagStripSupport.h"
#include "tests/creator/ui/VideoWindowSupport.h"

using namespace lumo::test;

namespace {

constexpr int kWait = 30'000;
constexpr int kClipSeconds = 61;  // the task list takes nothing shorter than a minute
const QRgb kBar = qRgb(34, 34, 34);

QString Clip(const ShapeSource& s) { return Q(ShapeClip(s, kClipSeconds, 1)); }

// Whether a width x height box has the shown picture's aspect: the other
// side of either side within a pixel of what the aspect gives it.
bool HasShownAspect(int width, int height, const ShapeSource& s) {
    const double forWidth = double(height) * s.shownWidth / s.shownHeight;
    const double forHeight = double(width) * s.shownHeight / s.shownWidth;
    return std::abs(width - forWidth) <= 1.0 || std::abs(height - forHeight) <= 1.0;
}

// The picture inside `area` of an image: upright with a round disc.
ShapeSeen SeenIn(const QImage& image, const QRect& area) {
    return SeeShape(
        area.width(), area.height(),
        [&](int x, int y) { return double(qGreen(image.pixel(area.left() + x, area.top() + y))); }, kShapeRgb);
}

// The corners' levels, for a failure's message.
QString Corners(const ShapeSeen& seen) {
    return QStringLiteral("corners %1 %2 %3 %4")
        .arg(seen.corners[0])
        .arg(seen.corners[1])
        .arg(seen.corners[2])
        .arg(seen.corners[3]);
}

}  // namespace

class PictureShapeTest : public QObject {
    Q_OBJECT

    static void sources() {
        QTest::addColumn<int>("index");
        const std::vector<ShapeSource> all = ShapeSources();
        for (size_t i = 0; i < all.size(); ++i) QTest::newRow(all[i].name.c_str()) << int(i);
    }

private slots:
    void videoWindowPlacesTheShownPicture_data() { sources(); }
    void videoWindowPlacesTheShownPicture() {
        QFETCH(int, index);
        const ShapeSource s = ShapeSources()[size_t(index)];
        VideoWorld w(QSize(804, 700));
        w.frame()->setFixedSize(800, 600);
        const int id = w.add(Clip(s));
        QVERIFY(id >= 0);
        w.window->setTask(id);
        QTRY_COMPARE_WITH_TIMEOUT(w.frame()->size(), QSize(800, 600), kWait);
        w.window->fitVideo();
        xPlayWnd_ui* surface = w.surface();
        const QRect picture = surface->geometry();
        QVERIFY2(HasShownAspect(picture.width(), picture.height(), s),
                 qPrintable(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())));
        // A frame rendered at the surface's size.
        QVERIFY(WaitUntil(
            [&] {
                const auto frame = surface->shownFrame();
                return frame && frame->width == picture.width() && frame->height == picture.height();
            },
            kWait));
        const QImage shown = w.frame()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int bars = 0, others = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (!picture.contains(x, y)) ++(shown.pixel(x, y) == kBar ? bars : others);
        QCOMPARE(others, 0);
        QCOMPARE(bars, shown.width() * shown.height() - picture.width() * picture.height());
        const ShapeSeen seen = SeenIn(shown, picture);
        QVERIFY2(Upright(seen, kShapeRgb), qPrintable(Corners(seen)));
        QVERIFY2(std::abs(seen.discRatio - 1.0) <= 0.02, qPrintable(QString::number(seen.discRatio)));
    }

    void tagStripShowsTheShownPicture_data() { sources(); }
    void tagStripShowsTheShownPicture() {
        QFETCH(int, index);
        const ShapeSource s = ShapeSources()[size_t(index)];
        StripWorld w(700, true);
        const int id = AddTask(w.manager(), Clip(s));
        QVERIFY(id >= 0);
        auto tag = std::make_shared<xClip>(TM_PAIR{2 * kSecond, 8 * kSecond}, id);
        QCOMPARE(w.manager()->addClip(id, tag), xTaskManager::kClipAdded);
        w.strip()->setTask(id);
        QVERIFY(WaitUntil([&] { return tag->hasFrameImage(true); }, kWait));

        // The grabbed frame: the shown picture at its size.
        const QImage frame = tag->getWholeFrameImage();
        QCOMPARE(frame.size(), QSize(s.shownWidth, s.shownHeight));
        const ShapeSeen grabbed = SeenIn(frame, frame.rect());
        QVERIFY(Upright(grabbed, kShapeRgb));
        QVERIFY2(std::abs(grabbed.discRatio - 1.0) <= 0.02, qPrintable(QString::number(grabbed.discRatio)));

        // The thumbnail: the picture's box in the cell, found left of and
        // below the check box the strip paints over the cell's top right.
        const QRect cell = w.strip()->cellRect(0);
        const int boxLeft = cell.left() + cell.width() - 18, boxBottom = 7 + 14;
        const QRgb empty = xClipView_ui::kCellColour.rgb();
        QImage shown;
        QRect box;
        const auto findBox = [&] {
            shown = Shown(w.strip());
            int left = cell.right(), right = cell.left(), top = cell.bottom(), bottom = cell.top();
            for (int y = cell.top() + 4; y < cell.bottom() - 20; ++y)
                for (int x = cell.left() + 2; x < cell.right() - 2; ++x) {
                    if (shown.pixel(x, y) == empty || (x >= boxLeft && y <= boxBottom)) continue;
                    if (x < boxLeft) left = std::min(left, x), top = std::min(top, y), bottom = std::max(bottom, y);
                    if (y > boxBottom) right = std::max(right, x), bottom = std::max(bottom, y);
                }
            box = QRect(QPoint(left, top), QPoint(right, bottom));
            return box.width() > 8 && box.height() > 8;
        };
        QVERIFY(WaitUntil(findBox, kWait));
        QVERIFY2(HasShownAspect(box.width(), box.height(), s),
                 qPrintable(QStringLiteral("%1x%2").arg(box.width()).arg(box.height())));
        const ShapeSeen thumb = SeenIn(shown, box);
        // The top right corner only where the check box leaves it.
        ShapeSeen corners = thumb;
        if (box.right() >= boxLeft && box.top() <= boxBottom) corners.corners[1] = kShapeRgb.topRight;
        QVERIFY2(Upright(corners, kShapeRgb), qPrintable(Corners(thumb)));
        // A disc of some twenty pixels: one of them is 5 %, the samples' aspect 19 %.
        QVERIFY2(std::abs(thumb.discRatio - 1.0) <= 0.08, qPrintable(QString::number(thumb.discRatio)));
    }
};

LUMO_GUI_TEST_MAIN(PictureShapeTest)
#include "PictureShapeTest.moc"
