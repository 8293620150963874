#pragma once
// A paint device that records what is painted on it: texts with their pen
// colour and base-line point, and pictures with their target rectangle, all
// in device coordinates.
#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace lumo::test {

class PaintRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QColor pen;
        QPointF at;
    };
    struct Picture {
        QImage image;
        QRectF target;
    };

    explicit PaintRecorder(QSize size);
    ~PaintRecorder() override;
    QPaintEngine* paintEngine() const override;

    std::vector<Text> texts;
    std::vector<Picture> pictures;

    // The pictures equal to the one in `file`.
    std::vector<QRectF> placesOf(const QString& file) const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    QSize size_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace lumo::test
