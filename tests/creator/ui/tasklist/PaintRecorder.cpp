/*
 * A paint device that records what is drawn on it instead of drawing it. A QPainter opened on a
 * PaintRecorder works through the nested Engine. The Engine keeps the current pen colour and
 * transform from each state change. It appends every text, pixmap and image to the recorder's
 * public lists, mapped into device coordinates. metric() gives the device a fixed size at 96 dpi.
 * placesOf() then finds where a given picture file was drawn.
 */
#include "PaintRecorder.h"

#include <QPixmap>
#include <QTextItem>
#include <QTransform>

namespace lumo::test {

// The engine behind every QPainter opened on the recorder. It stores what is drawn in the owner's
// lists.
class PaintRecorder::Engine : public QPaintEngine {
public:
    // AllFeatures stops QPainter from emulating operations, so they reach these overrides
    // directly.
    explicit Engine(PaintRecorder* owner) : QPaintEngine(QPaintEngine::AllFeatures), owner_(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Only the pen colour and the transform are tracked. The transform maps rectangles and points
    // into device coordinates.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & DirtyPen) pen_ = state.pen().color();
        if (state.state() & DirtyTransform) transform_ = state.transform();
    }
    // The pixmap is stored as a QImage, so placesOf can compare it with a file.
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF&) override {
        owner_->pictures.push_back({pm.toImage(), transform_.mapRect(r)});
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF&) override {
        owner_->pictures.push_back({pm.toImage(), transform_.mapRect(r)});
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
        owner_->pictures.push_back({image, transform_.mapRect(r)});
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        owner_->texts.push_back({item.text(), pen_, transform_.map(p)});
    }
    // Polygons are not recorded.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

private:
    PaintRecorder* owner_;
    QColor pen_;
    QTransform transform_;
};

// The engine keeps this pointer and the recorder owns the engine, so they live and die together.
PaintRecorder::PaintRecorder(QSize size) : size_(size), engine_(std::make_unique<Engine>(this)) {}

PaintRecorder::~PaintRecorder() = default;

QPaintEngine* PaintRecorder::paintEngine() const { return engine_.get(); }

int PaintRecorder::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    // At 96 dpi, millimetres are pixels × 25.4 / 96: 960 px gives 254 mm.
    case PdmWidthMM: return size_.width() * 254 / 960;
    case PdmHeightMM: return size_.height() * 254 / 960;
    case PdmNumColors: return 0x7FFFFFFF;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
    }
}

std::vector<QRectF> PaintRecorder::placesOf(const QString& file) const {
    const QImage wanted = QImage(file).convertToFormat(QImage::Format_RGB32);
    std::vector<QRectF> places;
    for (const Picture& p : pictures)
        if (p.image.convertToFormat(QImage::Format_RGB32) == wanted) places.push_back(p.target);
    return places;
}

}  // namespace lumo::test
