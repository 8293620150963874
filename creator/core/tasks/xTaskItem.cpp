/*
 * Keeps one task's source path, derived names and clips. The clips live in a multi_index set
 * indexed by both time range and clip id, created lazily by getClipSet; while it is absent, every
 * reader gives nothing, zero or null. The clip getters append in range order to the caller's
 * vector without clearing it.
 */
#include "creator/core/tasks/xTaskItem.h"

#include <QDir>
#include <QFileInfo>

const QString xTaskItem::kUnhashedHash = QString(40, QLatin1Char('F'));

xTaskItem::xTaskItem(int taskId) : taskId_(taskId) {}

void xTaskItem::setSourcePath(const QString& path) {
    sourcePath_ = QDir::toNativeSeparators(path);
    // The duplicate key is absolute and cleaned, and empty for an empty path. For example,
    // "a/../b.mp4" with working directory /x becomes "/x/b.mp4".
    pathKey_ = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Each new source path overwrites any film name set earlier.
    filmName_ = getFileName();
}

QString xTaskItem::getFileName() const {
    const qsizetype slash = sourcePath_.lastIndexOf(QLatin1Char('/'));
    // Takes the text after the last '/', or the whole path when there is none. For example,
    // "/x/b.mp4" gives "b.mp4".
    return slash < 0 ? sourcePath_ : sourcePath_.mid(slash + 1);
}

QString xTaskItem::getBaseName() const {
    const QString name = getFileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Cuts only at the last dot, so "a.part.mp4" gives "a.part"; a name without a dot is kept
    // whole.
    return dot < 0 ? name : name.left(dot);
}

std::shared_ptr<xClipSet> xTaskItem::getClipSet() {
    if (!clipSet_) clipSet_ = std::make_shared<xClipSet>();
    return clipSet_;
}

int xTaskItem::getClipCount() const { return clipSet_ ? int(clipSet_->size()) : 0; }

void xTaskItem::getClips(std::vector<std::shared_ptr<xClip>>& out) const {
    if (!clipSet_) return;
    for (const auto& clip : clipSet_->get<TAG_BY_TIME>()) out.push_back(clip);
}

void xTaskItem::getOwnClips(std::vector<std::shared_ptr<xClip>>& out) const {
    if (!clipSet_) return;
    for (const auto& clip : clipSet_->get<TAG_BY_TIME>())
        if (!clip->isEmbedded()) out.push_back(clip);
}

void xTaskItem::getCheckedClips(std::vector<std::shared_ptr<xClip>>& out) const {
    if (!clipSet_) return;
    for (const auto& clip : clipSet_->get<TAG_BY_TIME>())
        if (clip->isChecked()) out.push_back(clip);
}

std::shared_ptr<xClip> xTaskItem::findClip(int clipId) const {
    if (!clipSet_) return nullptr;
    const auto& byId = clipSet_->get<TAG_BY_ID>();
    const auto it = byId.find(clipId);
    return it == byId.end() ? nullptr : *it;
}

bool xTaskItem::insertClip(const std::shared_ptr<xClip>& clip) {
    if (!clip) return false;
    auto set = getClipSet();
    if (set->get<TAG_BY_ID>().count(clip->getClipId())) return false;
    if (set->get<TAG_BY_TIME>().count(clip->getRange())) return false;
    if (!set->insert(clip).second) return false;
    // The back pointer is set only after the insert succeeded.
    clip->setTaskItem(shared_from_this());
    return true;
}

bool xTaskItem::removeClip(int clipId) {
    if (!clipSet_) return false;
    auto& byId = clipSet_->get<TAG_BY_ID>();
    const auto it = byId.find(clipId);
    // A clip open in the editor is never removed.
    if (it == byId.end() || (*it)->isOpenInEditor()) return false;
    byId.erase(it);
    return true;
}

bool xTaskItem::isEditingClip() const {
    if (!clipSet_) return false;
    for (const auto& clip : *clipSet_)
        if (clip->isOpenInEditor()) return true;
    return false;
}
