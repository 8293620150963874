/*
 * Builds test clips in which every second of video has its own colour, and reads a colour back to
 * its second. The colour codes the second as three base-5 digits, one per channel, over five
 * levels. VideoWorld shows the real video window over a ListCore. It finds the window's child
 * widgets, reads the preview's position and the centre of the picture, and polls them until a
 * condition holds. Its destructor clears the task and destroys the window, then waits for the
 * bar's seek workers before the core is torn down.
 */
#include "tests/creator/ui/VideoWindowSupport.h"

#include <QTest>

#include <cstdlib>

#include "creator/ui/video/xGoToWnd.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xTools_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "platform/DebugOutput.h"
#include "tests/common/Clips.h"
#include "tests/common/FilmJrf.h"

namespace lumo::test {

namespace {

// The levels are 60 apart, so a channel holds one digit. A channel counts as that digit only
// within 24 of its level, so values such as 45 match none.
constexpr int kLevels[5] = {15, 75, 135, 195, 255};

// Finds the nearest level by linear scan; the strict < keeps the lower index on a tie. For
// example, 80 gives index 1 (distance 5), while 45 ties 15 and 75 at 30, keeps 0, and fails the 24
// test, so it gives -1.
int Digit(int value) {
    int best = 0;
    for (int i = 1; i < 5; ++i)
        if (std::abs(value - kLevels[i]) < std::abs(value - kLevels[best])) best = i;
    return std::abs(value - kLevels[best]) <= 24 ? best : -1;
}

}  // namespace

QColor SecondColour(int second) {
    // Red is the lowest digit. For example, second 37 gives 37%5=2, 7%5=2 and 1, which is (135,
    // 135, 75).
    return QColor(kLevels[second % 5], kLevels[second / 5 % 5], kLevels[second / 25 % 5]);
}

int SecondOfColour(QRgb colour) {
    const int r = Digit(qRed(colour)), g = Digit(qGreen(colour)), b = Digit(qBlue(colour));
    // If any channel is between bands, the whole colour is rejected.
    if (r < 0 || g < 0 || b < 0) return -1;
    const int second = r + 5 * g + 25 * b;
    // The inverse of SecondColour: (135, 135, 75) gives 2 + 5*2 + 25*1 = 37. Codes from 70 to 124
    // are valid digits but no second of the clip, so they give -1.
    return second < kColourSeconds ? second : -1;
}

namespace {

// The seconds' colours at `size` and 25 fps as the filter graph's "[v]",
// with `texture` laid over them when given.
std::string ColourGraph(const std::string& size, const std::string& texture = std::string()) {
    std::string graph, inputs;
    // Makes one colour source per second, lasting 1 s at kColourRate, labelled [c0], [c1], … so
    // that the concat can list them in order.
    for (int s = 0; s < kColourSeconds; ++s) {
        char colour[16];
        const QColor c = SecondColour(s);
        // Writes the colour in the 0xRRGGBB form that the color filter takes.
        std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", c.red(), c.green(), c.blue());
        graph += "color=c=" + std::string(colour) + ":s=" + size + ":r=" + std::to_string(kColourRate) + ":d=1[c" +
                 std::to_string(s) + "];";
        inputs += "[c" + std::to_string(s) + "]";
    }
    graph += inputs + "concat=n=" + std::to_string(kColourSeconds) + ":v=1:a=0";
    if (texture.empty()) return graph + "[v]";
    // The colours are converted to yuv420p to match the stripes. The stripes loop without end, so
    // shortest=1 makes the blend stop where the colours stop.
    return graph + ",format=yuv420p[col];" + texture + "[pat];[col][pat]blend=all_mode=grainmerge:shortest=1[v]";
}

QString ColourClipOf(const std::string& name, const std::string& graph) {
    // The sine is the only -i input, so it is input 0 and "-map 0:a" takes its audio. Its duration
    // matches the video's kColourSeconds. -g 25 puts a keyframe at every second at 25 fps.
    return Q(MakeClip(
        name, "-filter_complex \"" + graph +
                  "\" -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kColourSeconds) +
                  " -map \"[v]\" -map 0:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 "
                  "-c:a aac -b:a 64k -movflags +faststart"));
}

}  // namespace

QString ColourClip() { return ColourClipOf("video_colours.mp4", ColourGraph("320x240")); }

QString TexturedColourClip() {
    // Fine diagonal stripes of +-14 in luminance, the same in every frame.
    const std::string size = "640x360";
    // Keeps the first striped frame (trim) and repeats it indefinitely (loop=-1, size=1), so the
    // texture never moves. Its neutral chroma leaves the hue of the colours unchanged.
    const std::string stripes = "color=c=gray:s=" + size + ":r=" + std::to_string(kColourRate) +
                                ":d=1,format=yuv420p,geq=lum='128+14*sin(X*2.1+Y*1.3)':cb=128:cr=128,"
                                "trim=end_frame=1,loop=loop=-1:size=1";
    return ColourClipOf("video_colours_textured.mp4", ColourGraph(size, stripes));
}

int SecondAround(const QImage& image, QPoint at) {
    // The 9x9 box is centred on `at` and clipped to the image. Near a corner it shrinks: at (0,0)
    // it is 5x5. Entirely outside the image it is empty.
    const QRect area = QRect(at - QPoint(4, 4), QSize(9, 9)) & image.rect();
    if (area.isEmpty()) return -1;
    int r = 0, g = 0, b = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const int n = area.width() * area.height();
    // Integer averages over n pixels, where n is 81 away from the edges.
    return SecondOfColour(qRgb(r / n, g / n, b / n));
}

// The name holds non-ASCII characters and reaches the remux as UTF-16.
QString FilmName() { return QString::fromUtf8("Colours \u7535\u5f71"); }

QString ColourJrf() {
    const std::filesystem::path out = ScratchPath("video_colours.jrf");
    // An existing scratch file is reused without a check, so the remux runs once per scratch
    // folder. A failed remux gives an empty string.
    if (std::filesystem::exists(out)) return Q(out);
    return RemuxToJrf(ColourClip().toStdString(), out, kFilmHash, FilmName().toStdU16String()) ? Q(out) : QString();
}

QString ClipOfSize(int width, int height) {
    // The file name carries the size, so each size gets its own clip. Eg at 1 fps over 61 s.
    return Q(MakeClip("video_" + std::to_string(width) + "x" + std::to_string(height) + ".mp4",
                      "-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                          ":rate=1 -t 61 -c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
}

VideoWorld::VideoWorld(QSize size) {
    // Overwrites any PULSE_SERVER with a socket path that does not exist, so the sound output
    // reaches no server.
    setenv("PULSE_SERVER", "unix:/nonexistent/lumo-pulse", 1);
    window = std::make_unique<xVideoWnd_ui>();
    window->setTaskManager(core.manager);
    window->resize(size);
    window->show();
    // An unexposed window only warns; the test goes on.
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("the video window did not come on the screen");
}

VideoWorld::~VideoWorld() {
    // The task is cleared while the window still exists.
    window->setTask(-1);
    window.reset();
    // A destroyed bar's worker may still end its seek: the core outlasts it.
    WaitUntil([] { return xProgressBar_ui::liveSeekWorkers() == 0; }, 30'000);
}

int VideoWorld::add(const QString& path) { return AddTask(core.manager.get(), path); }

// Each finder returns null when the window has no such child.
xPlayWnd_ui* VideoWorld::surface() const { return window->findChild<xPlayWnd_ui*>(); }
xProgressBar_ui* VideoWorld::bar() const { return window->findChild<xProgressBar_ui*>(); }
xTools_ui* VideoWorld::tools() const { return window->findChild<xTools_ui*>(); }
xGoToWnd* VideoWorld::goTo() const { return window->findChild<xGoToWnd*>(); }
QWidget* VideoWorld::frame() const { return window->findChild<QWidget*>(QStringLiteral("video_wnd_frame")); }

QString VideoWorld::timeText() const {
    const xTLWnd* label = window->findChild<xTLWnd*>();
    return label ? label->text() : QString();
}

int64_t VideoWorld::position() const {
    const auto preview = window->preview();
    int64_t p = -1;
    // The position is in the preview's units (kSecond = 10,000,000 per second). It is -1 without a
    // preview or when the call does not return S_OK.
    if (!preview || preview->GetCurrentPosition(&p) != S_OK) return -1;
    return p;
}

int VideoWorld::shownSecond() const {
    xPlayWnd_ui* s = surface();
    if (!s || !s->isVisible() || !s->shownFrame()) return -1;
    // Reads only the centre pixel of the grabbed widget, not an average as SecondAround does.
    const QImage picture = s->grab().toImage();
    return SecondOfColour(picture.pixel(picture.width() / 2, picture.height() / 2));
}

bool VideoWorld::waitForSecond(int second, int ms) const {
    // Polls shownSecond and returns WaitUntil's final result.
    return WaitUntil([&] { return shownSecond() == second; }, ms);
}

bool VideoWorld::waitForPausedAt(int64_t from, int64_t to, int ms) const {
    return WaitUntil(
        [&] {
            const auto preview = window->preview();
            const int64_t p = position();
            // State 1 with the position inside the inclusive range [from, to]; a missing preview
            // never matches.
            return preview && preview->GetState() == 1 && p >= from && p <= to;
        },
        ms);
}

void VideoWorld::pauseAndRead() {
    // Pauses before capturing, so the label gets the position of a preview that has stopped.
    window->slot_playStatus_toChange(false);
    window->slot_pos_capture();
}

}  // namespace lumo::test
