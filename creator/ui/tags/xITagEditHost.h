#pragma once
// What the tag children of the video panel ask of it: the tag panel opens
// tags, the tag editor ends the edit and keeps the picture folder, its
// position track seeks and picks records, the tag marker is dragged over
// the play surface. The video panel (xVideoWnd_ui) implements it; the tag
// panel, the tag editor, the track and the marker call it. GUI thread only.
#include <QRect>
#include <QString>

#include <memory>

#include "XRefTime.h"

class xClip;
struct xTagThumb;

class xITagEditHost {
public:
    // The shown task (-1: none) and its tag covering t, the edited one first.
    virtual int taskId() const = 0;
    virtual std::shared_ptr<xClip> findTagAt(XREFTIME t) const = 0;
    // Opens a tag in the tag editor; ends it, true when it ended.
    virtual void beginTagEdit(const std::shared_ptr<xClip>& clip, bool isNew) = 0;
    virtual bool endTagEdit(bool discard) = 0;
    // The record picked in the track (null: none); the video seeks to it.
    virtual void selectThumb(const std::shared_ptr<xTagThumb>& record) = 0;
    // The video's position, an absolute seek, and the duration it must stay
    // within.
    virtual XREFTIME position() const = 0;
    virtual void seek_to(XREFTIME t) = 0;
    virtual XREFTIME duration() const = 0;
    // The play surface in global coordinates; the marker stays on it.
    virtual QRect surfaceRect() const = 0;
    // A dragged marker was dropped with its top-left at the global (x, y).
    virtual void markerMoved(int x, int y) = 0;
    // The folder the picture chooser starts in.
    virtual QString lastOpenFolder() const = 0;
    virtual void setLastOpenFolder(const QString& folder) = 0;

protected:
    ~xITagEditHost() = default;
};
