/*
 * Turns frames and messages arriving on other threads into GUI-thread work on the play surface.
 * The Target keeps only the newest frame and posts at most one frame event until the surface takes
 * it, so a burst of frames costs one repaint that shows the latest. event() handles the two
 * private event types: a frame event reopens posting and schedules a paint, while a message event
 * is passed to the preview. Resizes update the Target's client size and the preview's owner window
 * and video rectangle.
 */
#include "creator/ui/video/xPlayWnd_ui.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

#include <mutex>

#include "ITaskManager.h"
#include "creator/ui/frame/EventHandOff.h"

namespace {

// Registered once at static initialisation, giving two event types distinct from Qt's and from
// each other.
const QEvent::Type kFrameEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kMessageEvent = QEvent::Type(QEvent::registerEventType());

// A message posted to the surface, handled on the GUI thread.
class MessageEvent final : public QEvent {
public:
    // Carries the message's three values by copy, so they outlive the posting thread's call.
    MessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(kMessageEvent), message(message), wParam(wParam), lParam(lParam) {}
    const UINT message;
    const WPARAM wParam;
    const LPARAM lParam;
};

// The frame's pixels describe a picture of its size.
bool Paintable(const lumo::VideoFrame& frame) {
    // Four bytes per pixel. A 640x360 frame needs a stride of at least 2560 and 2560*360 = 921600
    // bytes. The product is taken in size_t rather than int.
    return frame.width > 0 && frame.height > 0 && frame.stride >= frame.width * 4 &&
           frame.pixels.size() >= size_t(frame.stride) * size_t(frame.height);
}

}  // namespace

xBGFrame::xBGFrame(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("video_wnd_frame"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

class xPlayWnd_ui::Target final : public lumo::IWindowTarget {
public:
    explicit Target(xPlayWnd_ui* surface) : surface_(surface) {}

    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        surface_ = nullptr;
    }
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (surface_) lumo::postFromThread(surface_, new MessageEvent(message, wParam, lParam));
    }
    void PresentFrame(std::shared_ptr<const lumo::VideoFrame> frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored even when no event is posted, so the event already queued paints the newest
        // frame.
        frame_ = std::move(frame);
        // updateQueued_ stays true until the GUI thread calls updateTaken, which collapses further
        // frames into the queued event.
        if (!surface_ || updateQueued_) return;
        updateQueued_ = true;
        lumo::postFromThread(surface_, new QEvent(kFrameEvent));
    }
    RECT ClientRect() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read on the renderer's thread and written on the GUI thread, hence the lock.
        return RECT{0, 0, width_, height_};
    }
    void setClientSize(const QSize& size) {
        std::lock_guard<std::mutex> lock(mutex_);
        width_ = size.width();
        height_ = size.height();
    }
    // The next frame queues an update again.
    void updateTaken() {
        std::lock_guard<std::mutex> lock(mutex_);
        updateQueued_ = false;
    }
    std::shared_ptr<const lumo::VideoFrame> frame() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frame_;
    }

private:
    mutable std::mutex mutex_;
    xPlayWnd_ui* surface_;
    std::shared_ptr<const lumo::VideoFrame> frame_;
    bool updateQueued_ = false;
    LONG width_ = 0, height_ = 0;
};

xPlayWnd_ui::xPlayWnd_ui(PreviewSource preview, QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)), target_(std::make_shared<Target>(this)) {
    // The paint covers every pixel with the frame plus a black fill, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // No minimum size: it would keep a small video from its own size.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Set before registration so the first ClientRect already reports the widget's size.
    target_->setClientSize(size());
    handle_ = lumo::RegisterWindowTarget(target_);
}

xPlayWnd_ui::~xPlayWnd_ui() {
    // Detached before unregistering, so a frame or message arriving in between is dropped rather
    // than posted to a widget being destroyed.
    target_->detach();
    lumo::UnregisterWindowTarget(handle_);
}

bool xPlayWnd_ui::event(QEvent* event) {
    if (event->type() == kFrameEvent) {
        // Cleared before update() so a frame presented from here on posts a new event instead of
        // being lost behind this one.
        target_->updateTaken();
        update();
        return true;
    }
    if (event->type() == kMessageEvent) {
        const auto* m = static_cast<MessageEvent*>(event);
        deliver(m->message, m->wParam, m->lParam);
        return true;
    }
    return QWidget::event(event);
}

// An empty source, or one that returns null, leaves graph messages and resize notices with nowhere
// to go.
std::shared_ptr<IPreview> xPlayWnd_ui::preview() const { return preview_ ? preview_() : nullptr; }

void xPlayWnd_ui::deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the graph-notify message reaches the preview, with its values narrowed to 32 bits.
    if (message != kGraphNotify) return;
    if (const std::shared_ptr<IPreview> preview = this->preview())
        preview->OnMessage(int32_t(message), int32_t(wParam), int32_t(lParam));
}

void xPlayWnd_ui::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::shared_ptr<const lumo::VideoFrame> frame = target_->frame();
    // A frame whose buffer can't hold its stated size counts as no frame, and the whole surface is
    // filled black.
    if (frame && !Paintable(*frame)) frame.reset();
    QRegion rest(rect());
    if (frame) {
        // RGB32 ignores the fourth byte: a renderer's alpha of 0 stays opaque.
        const QImage image(frame->pixels.data(), frame->width, frame->height, frame->stride, QImage::Format_RGB32);
        // The image wraps the frame's pixels without copying, and the local frame reference keeps
        // them alive while they are drawn.
        painter.drawImage(0, 0, image);
        // Whatever the frame doesn't cover stays in rest; a frame larger than the widget leaves
        // rest empty.
        rest -= QRegion(0, 0, frame->width, frame->height);
    }
    for (const QRect& r : rest) painter.fillRect(r, Qt::black);
    // Kept for shownFrame(): the frame just painted, or null when none was paintable.
    shown_ = std::move(frame);
}

void xPlayWnd_ui::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The renderer's client rectangle follows the new size before the preview is told of it.
    target_->setClientSize(event->size());
    if (const std::shared_ptr<IPreview> preview = this->preview()) {
        preview->SetOwnerWindow(handle_);
        const RECT destination{0, 0, event->size().width(), event->size().height()};
        // The source rectangle is passed as null; the destination covers the whole surface.
        preview->SetVideoPosition(nullptr, &destination);
    }
}
