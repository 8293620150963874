/*
 * Fills the editor from a tag, lets the user change its texts, picture and marker records, and
 * writes them back only when every check passes. openTag sets editable_ from whether the tag is
 * embedded, and that flag gates the fields, the picture button and the save button. While the tag
 * is edited, the track holds the records. Saving reads the records from the track and checks them
 * together with the fields. It then copies everything into the tag and the task's film name and
 * asks the video window to end the edit. When the edit ends, it saves the project through the
 * application's task manager.
 */
#include "creator/ui/tags/xEditTagWnd.h"

#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

#include "creator/core/desktop/DisplayNames.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/core/tasks/xClip.h"
#include "creator/core/tasks/xTaskItem.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xITagEditHost.h"
#include "creator/ui/tags/xTagTrack.h"

#include <ui_xEditTagWnd.h>  // generated from the form

namespace {

// In the 100 ns units used for times, 50,000,000 is the 5 s that the refusal message names.
constexpr XREFTIME kMinVisibleSpan = 50'000'000;  // 5 s from the first shown record to the last
constexpr int kMaxTitle = 20;
constexpr int kMaxAuthor = 20;
constexpr int kMaxDescription = 200;
constexpr int kMaxShortUrl = 10;  // an address this long or shorter is refused
constexpr int kSeparatorY = 41;   // the dark line under the track; the light one follows

// The editor's colours; the track's pictures are drawn on the same grey.
const QColor kBackground(50, 50, 50);
const QColor kText(210, 210, 210);
const QColor kSeparatorDark(40, 40, 40);
const QColor kSeparatorLight(62, 62, 62);

const QString kZeroTime = QStringLiteral("00:00:00.000");

// From the first record that is shown to the last one; 0 when none is shown.
XREFTIME VisibleSpan(const std::vector<std::shared_ptr<xTagThumb>>& records) {
    // Null and hidden records are skipped at both ends, and gaps between records count. Shown
    // records at 20–25 s and 30–40 s between hidden ones give 40 − 20 = 20 s.
    const auto shown = [](const std::shared_ptr<xTagThumb>& r) { return r && !r->hidden; };
    const auto first = std::find_if(records.begin(), records.end(), shown);
    if (first == records.end()) return 0;
    const auto last = std::find_if(records.rbegin(), records.rend(), shown);
    // Takes the last shown record's end minus the first's start, so the vector's order alone
    // decides which records bound the span.
    return (*last)->end - (*first)->start;
}

bool HasHttpScheme(const QString& url) {
    const QString head = url.left(7);
    return head == QLatin1String("http://") || head == QLatin1String("http:\\\\");
}

}  // namespace

xEditTagWnd::xEditTagWnd(xITagEditHost* videoWnd, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), ui(std::make_unique<Ui::xEditTagWndClass>()), videoWnd_(videoWnd) {
    ui->setupUi(this);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    colours.setColor(QPalette::WindowText, kText);
    setPalette(colours);
    // Moves over the editor and its picture area tell whether the pointer
    // is over the picture.
    setMouseTracking(true);
    ui->frame->setMouseTracking(true);
    ui->tagTrack->setVideoWnd(videoWnd);
    // The picture button starts hidden and appears only while the pointer is over the picture
    // area, through eventFilter and mouseMoveEvent.
    ui->btnSelectDirectory_3->hide();
    ui->le_film->setFocus();
    ui->frame->installEventFilter(this);
    ui->lblPos->setText(kZeroTime);
    // Painted while the tag has no picture of its own; if the file fails to load, the image stays
    // null and nothing is drawn.
    defaultPicture_ = QImage(QStringLiteral("images/wnd_tag_bk.png"));
    connect(ui->btnSave, &QPushButton::clicked, this, &xEditTagWnd::slot_saveTag);
    connect(ui->tagTrack, &xTagTrack::sig_posChanged, this, &xEditTagWnd::slot_thumbPosChanged);
}

xEditTagWnd::~xEditTagWnd() = default;

// The cursor goes to the start so that a long text shows its beginning. The field follows
// editable_, so openTag sets that flag before any call.
void xEditTagWnd::showField(QLineEdit* field, const QString& text) {
    field->setText(text);
    field->setCursorPosition(0);
    field->setEnabled(editable_);
}

void xEditTagWnd::openTag(const std::shared_ptr<xClip>& clip) {
    if (!clip) return;
    // Must come before the showField calls, which read the flag.
    editable_ = !clip->isEmbedded();
    clip_ = clip;
    if (const auto task = clip->getTaskItem()) {
        const QString film = task->getFilmName();
        showField(ui->le_film, film.isEmpty() ? task->getBaseName() : film);
    } else {
        showField(ui->le_film, QString());  // not the film of the tag before
    }
    ui->le_film->setEnabled(editable_);
    showField(ui->le_title, clip->getTitle());
    showField(ui->le_author, clip->getAuthor());
    showField(ui->le_description, clip->getDescription());
    showField(ui->le_url, clip->getUrl());
    ui->btnSelectDirectory_3->setEnabled(editable_);
    ui->btnSave->setEnabled(editable_);

    // The picture data live in the editor's members and reach the tag only on save, so Cancel
    // leaves the tag's picture as it was.
    picturePath_ = clip->getPicturePath();
    pictureType_ = clip->getPictureType();
    picture_ = clip->getTagImage();

    const std::vector<std::shared_ptr<xTagThumb>> records = clip->getThumbs();
    // The origin is the tag's start, so the track's positions and the position label are relative
    // to it.
    ui->tagTrack->setOrigin(clip->getRange().start);
    ui->tagTrack->setRecords(records);
    ui->tagTrack->setEditable(editable_);
    // Picking the first record makes the video seek to it.
    if (!records.empty() && videoWnd_) videoWnd_->selectThumb(records.front());
    ui->lblPos->setText(kZeroTime);
    update();
}

void xEditTagWnd::setPosition(XREFTIME t) { ui->tagTrack->setPosition(t); }

void xEditTagWnd::refreshTrackPositions() { ui->tagTrack->followSelectedPosition(); }

xTagTrack* xEditTagWnd::tagTrack() const { return ui->tagTrack; }

// Retranslating resets the form's texts, so the position label is saved before and restored after.
void xEditTagWnd::retranslate() {
    const QString position = ui->lblPos->text();
    ui->retranslateUi(this);
    ui->lblPos->setText(position);
}

void xEditTagWnd::tell(const QString& text) { xMessageBox::tips(this, text); }

void xEditTagWnd::on_btnSelectDirectory_3_clicked() {
    ui->btnSelectDirectory_3->setFocus();
    const QString file =
        lumo::getOpenFileName(this, tr("Select one files to open"), videoWnd_ ? videoWnd_->lastOpenFolder() : QString(),
                              tr("image files (*.png *.bmp *.gif *.jpg *.jpeg)"));
    if (file.isEmpty()) return;
    // A file that QImage cannot read leaves picture_ null, while the path and type keep their
    // earlier values; until another picture is chosen, a save is refused with the empty-image
    // message.
    picture_ = QImage(file);
    if (picture_.isNull()) {
        tell(tr("The image unsupported!"));
        return;
    }
    picturePath_ = file;
    pictureType_ = imageTypeFromFileName(file);
    // The picture is scaled once here, so the tag later stores the fitted picture, not the file's
    // full size.
    const auto [width, height] = fitAspect(kPictureBox, kPictureBox, picture_.width(), picture_.height());
    // A sliver of a picture keeps at least one pixel across.
    picture_ =
        picture_.scaled(std::max(width, 1), std::max(height, 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (videoWnd_) videoWnd_->setLastOpenFolder(QFileInfo(file).absolutePath());
    update();
}

void xEditTagWnd::on_btnCancel1_clicked() {
    // true discards the edit; the editor then drops its tag and hides without saving.
    if (videoWnd_) videoWnd_->endTagEdit(true);
    clip_.reset();
    hide();
}

// Checked in this order: span, picture, film name, title (empty, over 20 characters, format),
// author and description lengths, then the URL (empty, scheme, length). A 20-character title
// passes and a 21-character one is refused. The URL is trimmed only for the checks; slot_saveTag
// stores the text as typed.
xEditTagWnd::Refusal xEditTagWnd::checkInput(const std::vector<std::shared_ptr<xTagThumb>>& records) const {
    if (VisibleSpan(records) < kMinVisibleSpan) return {tr("The duration of tug must more than 5 seconds!")};
    if (picture_.isNull()) return {tr("Image can not be empty!")};
    if (ui->le_film->text().isEmpty()) return {tr("Film name empty!"), ui->le_film};
    const QString title = ui->le_title->text();
    if (title.isEmpty()) return {tr("Title empty!"), ui->le_title};
    if (title.size() > kMaxTitle) return {tr("The size of  title size should be less than 20 word!"), ui->le_title};
    // This refusal names no field, so the keyboard focus stays where it was.
    if (!isValidTagTitle(title)) return {tr("Invalid format of title description!")};
    if (ui->le_author->text().size() > kMaxAuthor)
        return {tr("The size of author size should be less than 20 word!"), ui->le_author};
    if (ui->le_description->text().size() > kMaxDescription)
        return {tr("The size of description should be less than 200 word!"), ui->le_description};
    const QString url = ui->le_url->text().trimmed();
    if (url.isEmpty()) return {tr("Please input URL!"), ui->le_url};
    if (!HasHttpScheme(url)) return {tr("URL format error!"), ui->le_url};
    if (url.size() <= kMaxShortUrl) return {tr("URL error!"), ui->le_url};
    return {};
}

void xEditTagWnd::slot_saveTag() {
    if (!clip_ || !editable_) return;
    std::vector<std::shared_ptr<xTagThumb>> records;
    // The records are read from the track only now, and they reach the tag only after every check
    // passes.
    ui->tagTrack->getRecords(records);
    const Refusal refusal = checkInput(records);
    if (!refusal.message.isEmpty()) {
        tell(refusal.message);
        if (refusal.focus) refusal.focus->setFocus();
        return;
    }

    const auto task = clip_->getTaskItem();
    // The old film name is kept so that a refused end can restore it.
    const QString filmBefore = task ? task->getFilmName() : QString();
    if (task) task->setFilmName(ui->le_film->text());
    clip_->setTitle(ui->le_title->text());
    clip_->setAuthor(ui->le_author->text());
    clip_->setDescription(ui->le_description->text());
    clip_->setUrl(ui->le_url->text());
    clip_->setTagImage(picture_);
    clip_->setPicturePath(picturePath_);
    clip_->setPictureType(pictureType_);
    clip_->setThumbs(records);
    // A new tag its task refuses stays open here with the input; the video
    // window has said why, and the task keeps its film name.
    if (videoWnd_ && !videoWnd_->endTagEdit(false)) {
        if (task) task->setFilmName(filmBefore);
        return;
    }
    // The project is saved only once the video window has ended the edit, or when there is no
    // video window.
    if (auto* app = LumoApplication::instance())
        if (const auto manager = app->taskManager()) manager->saveProject();
}

// t is relative to the tag's start, so the label shows the offset within the tag.
void xEditTagWnd::slot_thumbPosChanged(XREFTIME t) { ui->lblPos->setText(formatTimeCode(t)); }

bool xEditTagWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->frame) {
        if (event->type() == QEvent::Enter) ui->btnSelectDirectory_3->show();
        else if (event->type() == QEvent::Leave) ui->btnSelectDirectory_3->hide();
    }
    return QWidget::eventFilter(watched, event);
}

void xEditTagWnd::mouseMoveEvent(QMouseEvent* event) {
    const bool over = ui->frame->geometry().contains(event->position().toPoint());
    // Over the picture area, moves show the button only for an editable tag; elsewhere they hide
    // it.
    ui->btnSelectDirectory_3->setVisible(over && editable_);
    QWidget::mouseMoveEvent(event);
}

void xEditTagWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(kSeparatorDark);
    painter.drawLine(0, kSeparatorY, width(), kSeparatorY);
    painter.setPen(kSeparatorLight);
    painter.drawLine(0, kSeparatorY + 1, width(), kSeparatorY + 1);

    // Without a picture of its own, the default background is drawn, centred and fitted into the
    // picture area's geometry.
    const QImage& shown = picture_.isNull() ? defaultPicture_ : picture_;
    if (shown.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(lumo::FitCentred(ui->frame->geometry(), shown.size()), shown);
}
