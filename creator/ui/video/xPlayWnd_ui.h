#pragma once
// The play surface of the video window and the frame that holds it. The
// surface is the window target (platform/WindowTarget.h) the preview players
// render into: the renderer hands it frames, the graph posts it its
// graph-notify message; it paints the latest frame 1:1.
//
// Threads: the target's PresentFrame and PostMessage come on any thread (the
// renderer's streaming thread, the graph's); everything else runs on the GUI
// thread. The target's mutex guards the widget pointer, the latest frame, the
// queued-update flag and the client size; the surface's destructor clears the
// pointer under it, so nothing is posted to a destroyed surface. It is a leaf
// lock: only Qt's own event queue is entered while it is held.
#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/WindowTarget.h"

struct IPreview;

// The frame the video is fitted into (object name "video_wnd_frame").
class xBGFrame : public QFrame {
    Q_OBJECT

public:
    explicit xBGFrame(QWidget* parent = nullptr);
};

class xPlayWnd_ui : public QWidget {
    Q_OBJECT

public:
    // The graph-notify message the previews register for the surface.
    static constexpr UINT kGraphNotify = 1536;

    // The video window's open preview, which gets the graph's messages and
    // the surface's size; null, or a source that gives none: they are dropped.
    using PreviewSource = std::function<std::shared_ptr<IPreview>()>;

    explicit xPlayWnd_ui(PreviewSource preview, QWidget* parent = nullptr);
    ~xPlayWnd_ui() override;

    // The handle the core renders into and posts to; valid while the surface
    // lives.
    HWND surfaceHandle() const { return handle_; }
    // The frame painted last; null before the first paint.
    std::shared_ptr<const lumo::VideoFrame> shownFrame() const { return shown_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Target;
    void deliver(UINT message, WPARAM wParam, LPARAM lParam);
    std::shared_ptr<IPreview> preview() const;

    PreviewSource preview_;
    std::shared_ptr<Target> target_;
    HWND handle_ = nullptr;
    std::shared_ptr<const lumo::VideoFrame> shown_;
};
