// Tags, their ranges and marker records, and the tag container of a task.
#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "creator/core/engines/FrameCache.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/core/tasks/xTaskItem.h"
#include "platform/ByteOrder.h"

namespace {

// S is one second in XREFTIME units, so 10 * S is ten seconds. Some cases below use raw unit
// counts instead, such as 50'000'000, and the test names read those as five and fifteen seconds.
constexpr XREFTIME S = XREFTIME_PER_SECOND;

// Builds a shared tag over [start, end] for task 1. xTaskItem::insertClip takes shared pointers,
// and the tag keeps only a weak link back to its task.
std::shared_ptr<xClip> Clip(XREFTIME start, XREFTIME end) { return std::make_shared<xClip>(TM_PAIR{start, end}, 1); }

// a < b holds only when a starts strictly earlier and ends no later. A nested pair or a pair with
// the same start is therefore equivalent (neither is less), and the insertClip cases further down
// rely on this.
TEST(TmPair, OrderIsStartEarlierAndEndNotLater) {
    struct Case {
        TM_PAIR a, b;
        bool less, greater;
    } cases[] = {
        {{10 * S, 20 * S}, {15 * S, 25 * S}, true, false},   // overlapping: ordered
        {{10 * S, 20 * S}, {10 * S, 25 * S}, false, false},  // same start: equal
        {{10 * S, 20 * S}, {12 * S, 18 * S}, false, false},  // nested: equal
        {{10 * S, 20 * S}, {30 * S, 40 * S}, true, false},  {{30 * S, 40 * S}, {10 * S, 20 * S}, false, true},
    };
    // Each pair is compared in both directions so that equivalence, where neither side is less, is
    // visible as well as order.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a.start << " " << c.b.start;
        EXPECT_EQ(c.b < c.a, c.greater) << c.a.start << " " << c.b.start;
    }
}

// setRange takes lengths from 50'000'000 to 150'000'000 units inclusive. One unit outside either
// bound is refused, and so is a zero or negative length; a refused range leaves the old one in
// place.
TEST(xClip, SetRangeKeepsFiveToFifteenSeconds) {
    struct Case {
        XREFTIME start, end;
        bool accepted;
    } cases[] = {
        {0, 50'000'000, true},
        {0, 150'000'000, true},
        {0, 49'999'999, false},
        {0, 150'000'001, false},
        {100, 100, false},
        {200, 100, false},
        {7 * S, 7 * S + 100'000'000, true},
    };
    for (const Case& c : cases) {
        // The constructor stores {1, 2} although it is far below the setRange minimum, so the
        // constructor does not check the bounds; a refusal shows up as 1 and 2 surviving.
        xClip clip(TM_PAIR{1, 2}, 0);
        EXPECT_EQ(clip.setRange({c.start, c.end}), c.accepted) << c.start << ".." << c.end;
        EXPECT_EQ(clip.getRange().start, c.accepted ? c.start : 1);
        EXPECT_EQ(clip.getRange().end, c.accepted ? c.end : 2);
    }
}

// Clip ids come from a counter, so two tags built one after the other get consecutive ids.
TEST(xClip, NewClipDefaultsAndIdsCountUp) {
    xClip a(TM_PAIR{0, 5 * S}, 3), b(TM_PAIR{0, 5 * S}, 3);
    EXPECT_EQ(b.getClipId(), a.getClipId() + 1);
    EXPECT_TRUE(a.isChecked());
    EXPECT_FALSE(a.isEmbedded());
    EXPECT_EQ(a.getPictureType(), 0);
    EXPECT_TRUE(a.getThumbs().empty());
    EXPECT_TRUE(a.getFrameImage().isNull());
    EXPECT_EQ(a.getTaskId(), 3);
    EXPECT_FALSE(a.getTaskItem());
    // Order matters: the tag is marked embedded first, so the later setChecked(false) has no
    // effect. An embedded tag therefore always counts as checked, which getCheckedClips relies on
    // further down.
    a.setEmbedded(true);
    a.setChecked(false);  // ignored for an embedded tag
    EXPECT_TRUE(a.isChecked());
}

// Tags are made on the GUI, import and image threads alike.
TEST(xClip, ClipIdsStayUniqueAcrossThreads) {
    // 4 threads make 2000 tags each, so the set must hold 8000 ids; any duplicate from a racing
    // counter makes it smaller.
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.emplace_back([&ids, t] {
            // Each thread pushes only into its own inner vector, so the id counter is the only
            // shared state.
            for (int i = 0; i < kEach; ++i) ids[size_t(t)].push_back(xClip(TM_PAIR{0, 5 * S}, 0).getClipId());
        });
    for (auto& m : makers) m.join();
    std::set<int> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

// NewTagThumbs(start) gives ten one-second records. Record k covers [start + k*S, start + (k+1)*S
// - 1]; for example, start 3S and k = 2 give [5S, 6S - 1]. Each record is centred at 50,50,
// visible, unplaced, and has index -1.
TEST(xClip, NewTagThumbsCoverTenSeconds) {
    const auto thumbs = lumo::NewTagThumbs(3 * S);
    ASSERT_EQ(thumbs.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(thumbs[k]->start, 3 * S + k * S);
        EXPECT_EQ(thumbs[k]->end, 3 * S + k * S + S - 1);
        EXPECT_EQ(thumbs[k]->x, 50.0f);
        EXPECT_EQ(thumbs[k]->y, 50.0f);
        EXPECT_FALSE(thumbs[k]->hidden);
        EXPECT_FALSE(thumbs[k]->placed);
        EXPECT_EQ(thumbs[k]->index, -1);
    }
}

TEST(xClip, GetThumbAt) {
    xClip clip(TM_PAIR{0, 10 * S}, 0);
    // With no records there is nothing to return.
    EXPECT_FALSE(clip.getThumbAt(0));
    auto only = std::make_shared<xTagThumb>(xTagThumb{0, S - 1, 1, 1, true, false, -1});
    clip.setThumbs({only});
    // A lone record is returned for any time, even though it is hidden and 99 s lies outside it.
    EXPECT_EQ(clip.getThumbAt(99 * S), only);  // the only record, even outside and hidden

    // With several records the lookup goes by time. The hidden record 2 yields null for 2S + 5,
    // and so do times before 0 or at 10S, which is past the last end of 10S - 1.
    auto thumbs = lumo::NewTagThumbs(0);
    thumbs[2]->hidden = true;
    clip.setThumbs(thumbs);
    struct Case {
        XREFTIME t;
        int index;  // -1: none
    } cases[] = {{0, 0}, {S - 1, 0}, {S, 1}, {2 * S + 5, -1}, {10 * S, -1}, {-1, -1}, {9 * S + S - 1, 9}};
    for (const Case& c : cases) EXPECT_EQ(clip.getThumbAt(c.t), c.index < 0 ? nullptr : thumbs[size_t(c.index)]) << c.t;
}

// copyFrom copies the clip id and task id, so both tags then share one id. The thumb records are
// copied deeply: the pointers differ but the contents match.
TEST(xClip, CopyFromCopiesIdsAndDeepCopiesThumbs) {
    xClip from(TM_PAIR{S, 6 * S}, 4);
    from.setTitle(QStringLiteral("t"));
    from.setUrl(QStringLiteral("u"));
    from.setServerTagCode(0xBEEF);
    from.setUploadProgress(-1);
    from.setThumbs(lumo::NewTagThumbs(S));
    xClip to(TM_PAIR{0, 5 * S}, 9);
    to.copyFrom(from);
    EXPECT_EQ(to.getClipId(), from.getClipId());
    EXPECT_EQ(to.getTaskId(), 4);
    EXPECT_EQ(to.getTitle(), QStringLiteral("t"));
    EXPECT_EQ(to.getUrl(), QStringLiteral("u"));
    EXPECT_EQ(to.getServerTagCode(), 0xBEEF);
    EXPECT_EQ(to.getUploadProgress(), -1);
    EXPECT_EQ(to.getRange().start, S);
    ASSERT_EQ(to.getThumbs().size(), 10u);
    EXPECT_NE(to.getThumbs()[0], from.getThumbs()[0]);
    EXPECT_EQ(to.getThumbs()[3]->start, from.getThumbs()[3]->start);
}

// A frame as the preview player delivers it: header, then 32-bit rows.
std::shared_ptr<uint8_t[]> Frame(int32_t width, int32_t height, size_t pixelBytes) {
    // The layout is a 40-byte header whose first field is 40, then width at offset 4 and height at
    // offset 8, all little-endian. Pixel i is stored as opaque 0xFF000000 | i, so each value names
    // its own position; a 4x3 frame has 12 pixels in 48 bytes.
    auto buffer = std::make_shared<uint8_t[]>(40 + pixelBytes);
    lumo::PutLE32(buffer.get(), 40);
    lumo::PutLE32(buffer.get() + 4, uint32_t(width));
    lumo::PutLE32(buffer.get() + 8, uint32_t(height));
    for (size_t i = 0; i < pixelBytes / 4; ++i) lumo::PutLE32(buffer.get() + 40 + i * 4, 0xFF000000u | uint32_t(i));
    return buffer;
}

// A positive and a negative height both give a 4x3 image in which row y holds values y*4 .. y*4+3.
// The rows stay in buffer order whatever the sign of the height.
TEST(xClip, SetFrameImageKeepsStoredRowOrder) {
    for (int32_t height : {3, -3}) {
        xClip clip(TM_PAIR{0, 5 * S}, 0);
        // The length is the header plus the pixels: 40 + 48 = 88.
        clip.setFrameImage(Frame(4, height, 4 * 3 * 4), 40 + 4 * 3 * 4);
        const QImage image = clip.getFrameImage();
        ASSERT_EQ(image.size(), QSize(4, 3)) << height;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(image.pixel(x, y), 0xFF000000u | uint32_t(y * 4 + x)) << height;
    }
}

// The upload and image threads write these while the GUI thread paints them.
TEST(xClip, FieldsOtherThreadsWriteAreReadWhole) {
    // The writer replaces four fields 2000 times while this thread reads them and copies the whole
    // tag. Every frame is square (side 2..6), so a width and height from different writes would
    // show as a non-square image.
    xClip clip(TM_PAIR{0, 5 * S}, 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const int side = 2 + i % 5;
            clip.setFrameImage(Frame(side, side, side * side * 4), 40 + side * side * 4);
            clip.setSeedImagePath(QString("/out/Goal_%1.jpg").arg(i));
            clip.setUploadProgress(i % 101);
            clip.setServerTagCode(uint16_t(i));
        }
        done = true;
    });
    while (!done) {
        const QImage image = clip.getFrameImage();
        if (!image.isNull()) { EXPECT_EQ(image.width(), image.height()); }
        const QString path = clip.getSeedImagePath();
        EXPECT_TRUE(path.isEmpty() || path.startsWith("/out/Goal_"));
        // Progress is written as i % 101, so any whole read is at most 100.
        EXPECT_LE(clip.getUploadProgress(), 100);
        xClip copy(TM_PAIR{0, 5 * S}, 0);
        copy.copyFrom(clip);
    }
    writer.join();
    // After join, the last write (i = 1999) must be what remains.
    EXPECT_EQ(clip.getSeedImagePath(), "/out/Goal_1999.jpg");
}

// Before each bad call a 1x1 frame (40 + 4 = 44 bytes) is stored. A refused buffer must leave that
// frame untouched. A 4x3 frame needs 48 pixel bytes, so 47 is short, and a length below 40 cannot
// hold the header.
TEST(xClip, SetFrameImageRefusesShortOrAbsurdBuffers) {
    struct Case {
        int32_t width, height;
        size_t pixels;
        int length;
    } cases[] = {
        {4, 3, 47, 40 + 47},  // one byte short
        {4, -3, 47, 40 + 47},
        {0, 3, 48, 40 + 48},  // no width
        {4, 0, 48, 40 + 48},  // no height
        {-4, 3, 48, 40 + 48},
        {0x7FFFFFFF, 0x7FFFFFFF, 48, 40 + 48},  // absurd sizes
        {4, INT32_MIN, 48, 40 + 48},
        {4, 3, 48, 39},  // shorter than the header
        {4, 3, 48, 0},
    };
    for (const Case& c : cases) {
        xClip clip(TM_PAIR{0, 5 * S}, 0);
        clip.setFrameImage(Frame(1, 1, 4), 44);
        ASSERT_EQ(clip.getFrameImage().size(), QSize(1, 1));
        clip.setFrameImage(Frame(c.width, c.height, c.pixels), c.length);
        EXPECT_EQ(clip.getFrameImage().size(), QSize(1, 1)) << c.width << "x" << c.height << " " << c.length;
    }
    xClip clip(TM_PAIR{0, 5 * S}, 0);
    // A null buffer on a fresh tag leaves it without an image.
    clip.setFrameImage(nullptr, 100);
    EXPECT_TRUE(clip.getFrameImage().isNull());
}

// Whole frames stay within the cache's budget whatever the tag count: the
// least recently used go, keeping their small copies; a tag's frame goes with
// the tag, and a frame put again after it was dropped is whole.
TEST(xClip, FramesAreHeldWithinTheCacheBudget) {
    // The cache is a process-wide singleton, so usage is measured relative to what it held before,
    // and the default budget is restored at the end.
    lumo::FrameCache& cache = lumo::FrameCache::instance();
    constexpr int kSide = 64;
    // 64 * 64 * 4 = 16384 bytes per whole frame.
    constexpr int64_t kFrameBytes = kSide * kSide * 4;
    const int64_t before = cache.bytesHeld(), smallBefore = cache.smallBytesHeld();
    // The budget leaves room for exactly three more whole frames.
    cache.setBudget(before + 3 * kFrameBytes);
    {
        std::vector<std::unique_ptr<xClip>> clips;
        for (int i = 0; i < 100; ++i) {
            clips.push_back(std::make_unique<xClip>(TM_PAIR{0, 5 * S}, 0));
            clips.back()->setFrameImage(Frame(kSide, kSide, kFrameBytes), int(40 + kFrameBytes));
            EXPECT_LE(cache.bytesHeld(), before + 3 * kFrameBytes);
            // At i == 2 frames 0..2 are held. Reading clip 0 marks it used, so when frame 3
            // arrives clip 1 is the least recently used and is the one evicted.
            if (i == 2) {
                EXPECT_FALSE(clips[0]->getWholeFrameImage().isNull());  // used, so 1 is the oldest
            }
            if (i == 3) {
                EXPECT_TRUE(clips[1]->getWholeFrameImage().isNull());
                EXPECT_FALSE(clips[0]->getWholeFrameImage().isNull());
            }
        }
        // After 100 puts only tags 97..99 keep whole frames. hasFrameImage(true) asks for the
        // whole frame, while false also accepts the small copy, which getFrameImage returns at the
        // full 64x64 size.
        for (int i = 0; i < 97; ++i) {
            EXPECT_TRUE(clips[size_t(i)]->getWholeFrameImage().isNull()) << i;
            EXPECT_FALSE(clips[size_t(i)]->hasFrameImage(true)) << i;
            EXPECT_TRUE(clips[size_t(i)]->hasFrameImage(false)) << i;
            EXPECT_EQ(clips[size_t(i)]->getFrameImage().size(), QSize(kSide, kSide)) << i;  // the small copy
        }
        for (int i = 97; i < 100; ++i) EXPECT_EQ(clips[size_t(i)]->getWholeFrameImage().size(), QSize(kSide, kSide));
        // small copies take far less than the frames
        EXPECT_LT(cache.smallBytesHeld() - smallBefore, 100 * kFrameBytes / 8);
        // a copy of a tag takes what it holds
        xClip copy(TM_PAIR{0, 5 * S}, 0);
        // A copy of an evicted tag gets only its small copy, while a copy of a tag that still
        // holds its frame gets the whole frame.
        copy.copyFrom(*clips[4]);
        EXPECT_FALSE(copy.hasFrameImage(true));
        EXPECT_EQ(copy.getFrameImage(), clips[4]->getFrameImage());
        copy.copyFrom(*clips[99]);
        EXPECT_EQ(copy.getWholeFrameImage(), clips[99]->getWholeFrameImage());
        // grabbed again
        clips[5]->setFrameImage(Frame(kSide, kSide, kFrameBytes), int(40 + kFrameBytes));
        const QImage again = clips[5]->getWholeFrameImage();
        ASSERT_EQ(again.size(), QSize(kSide, kSide));
        EXPECT_EQ(again.pixel(3, 2), 0xFF000000u | uint32_t(2 * kSide + 3));
        EXPECT_TRUE(clips[98]->getWholeFrameImage().isNull());
        // Destroying the tags drops their whole frames and small copies, so both byte counts must
        // return to their starting values.
        clips.clear();
    }
    EXPECT_EQ(cache.bytesHeld(), before);
    EXPECT_EQ(cache.smallBytesHeld(), smallBefore);
    // one frame above the budget is kept until the next one comes
    cache.setBudget(kFrameBytes / 2);
    xClip big(TM_PAIR{0, 5 * S}, 0);
    big.setFrameImage(Frame(kSide, kSide, kFrameBytes), int(40 + kFrameBytes));
    EXPECT_FALSE(big.getWholeFrameImage().isNull());
    cache.setBudget(lumo::FrameCache::kDefaultBudget);
}

// A picture with soft and sharp edges, as a film frame has at a cell's scale.
QImage Scene(int width, int height) {
    // Red rises across the image and green down it. Blue alternates between 0 and 200 in a grid of
    // about 12 by 8 blocks. An antialiased ellipse adds soft edges and a filled rectangle adds
    // hard ones.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(255 * x / width, 255 * y / height, (x / (width / 12 + 1) + y / (height / 8 + 1)) % 2 * 200);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 240, 20));
    painter.drawEllipse(QRectF(width * 0.55, height * 0.2, width * 0.3, height * 0.5));
    painter.fillRect(QRectF(width * 0.1, height * 0.6, width * 0.2, height * 0.3), QColor(10, 20, 240));
    return image;
}

// What a strip cell shows of a frame: the picture fitted into the cell's
// picture area (111 x 61), smoothly scaled, centred.
QImage StripCell(const QImage& frame) {
    // fitAspect gives the largest size with the frame's aspect inside 111x61, and halving the
    // leftover centres it. For 1920x1080 the box is relatively wider, so the height fills: 61 *
    // 1920 / 1080 = 108.4, truncated to 108, drawn at x = (111 - 108) / 2 = 1.
    QImage cell(111, 61, QImage::Format_RGB32);
    cell.fill(qRgb(71, 71, 71));
    const auto [w, h] = fitAspect(cell.width(), cell.height(), frame.width(), frame.height());
    QPainter painter(&cell);
    painter.drawImage((cell.width() - w) / 2, (cell.height() - h) / 2,
                      frame.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return cell;
}

// A strip cell drawn from the small copy looks as one drawn from the frame.
TEST(xClip, AStripCellFromTheSmallCopyLooksAsFromTheFrame) {
    // The sizes include a portrait frame, so the fit that fills the width is covered too.
    for (const QSize size : {QSize(320, 240), QSize(640, 480), QSize(1280, 720), QSize(1920, 1080), QSize(3840, 2160),
                             QSize(1080, 1920)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage frame = Scene(size.width(), size.height());
        QImage small;
        // smallCopy returns PNG bytes. They must decode, and the result must fit within
        // kSmallWidth by kSmallHeight.
        ASSERT_TRUE(small.loadFromData(lumo::FrameCache::smallCopy(frame), "png"));
        EXPECT_LE(small.width(), lumo::FrameCache::kSmallWidth);
        EXPECT_LE(small.height(), lumo::FrameCache::kSmallHeight);
        // Both cells go through the same StripCell, so the only difference is the source image.
        const QImage a = StripCell(frame), b = StripCell(small.convertToFormat(QImage::Format_RGB32));
        double sum = 0;
        int far = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                // d is the largest per-channel difference at one pixel.
                const int d = std::max(
                    {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
                sum += d;
                far += d > 32;
            }
        // The mean difference must stay under 3 of 255, and fewer than 1% of the 6771 cell pixels
        // (at most 67) may differ by more than 32.
        EXPECT_LT(sum / (a.width() * a.height()), 3.0);
        EXPECT_LT(far, a.width() * a.height() / 100);
    }
}

// A task keeps its tags ordered by TM_PAIR. A range equivalent to an existing one (same start,
// nested inside, or around it) is refused, while overlaps that start and end on distinct sides are
// accepted. Inserting the same tag again is refused by its id, and a successful insert sets the
// tag's owner.
TEST(xTaskItem, InsertClipRefusesSameIdAndClashingRanges) {
    auto task = std::make_shared<xTaskItem>(5);
    EXPECT_EQ(task->getClipCount(), 0);
    EXPECT_FALSE(task->hasClips());
    auto base = Clip(10 * S, 20 * S);
    ASSERT_TRUE(task->insertClip(base));
    EXPECT_EQ(base->getTaskItem(), task);
    EXPECT_FALSE(task->insertClip(base));  // same clip id
    struct Case {
        XREFTIME start, end;
        bool inserted;
    } cases[] = {
        {10 * S, 25 * S, false},  // same start
        {12 * S, 18 * S, false},  // inside
        {5 * S, 30 * S, false},   // around
        {15 * S, 25 * S, true},   // overlapping later
        {2 * S, 11 * S, true},    // overlapping earlier
    };
    for (const Case& c : cases) {
        auto clip = Clip(c.start, c.end);
        EXPECT_EQ(task->insertClip(clip), c.inserted) << c.start / S << ".." << c.end / S;
        EXPECT_EQ(clip->getTaskItem() != nullptr, c.inserted);
    }
    std::vector<std::shared_ptr<xClip>> clips;
    task->getClips(clips);
    // The list is in start order (2S, 10S, 15S) whatever the insertion order.
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0]->getRange().start, 2 * S);
    EXPECT_EQ(clips[1]->getRange().start, 10 * S);
    EXPECT_EQ(clips[2]->getRange().start, 15 * S);
    // getClips appends rather than clearing, so the second call doubles the vector to 6.
    task->getClips(clips);  // appends
    EXPECT_EQ(clips.size(), 6u);
    EXPECT_EQ(task->findClip(base->getClipId()), base);
    EXPECT_FALSE(task->findClip(-7));
}

// Both lists are in start order. getOwnClips leaves out embedded tags, and getCheckedClips leaves
// out unchecked ones but keeps the embedded tag because embedded tags always count as checked.
TEST(xTaskItem, ClipListsAndRemoveClip) {
    auto task = std::make_shared<xTaskItem>(5);
    auto own = Clip(0, 5 * S), embedded = Clip(10 * S, 15 * S), unchecked = Clip(20 * S, 25 * S);
    embedded->setEmbedded(true);
    unchecked->setChecked(false);
    for (const auto& c : {own, embedded, unchecked}) ASSERT_TRUE(task->insertClip(c));
    std::vector<std::shared_ptr<xClip>> mine, checked;
    task->getOwnClips(mine);
    task->getCheckedClips(checked);
    EXPECT_EQ(mine, (std::vector<std::shared_ptr<xClip>>{own, unchecked}));
    EXPECT_EQ(checked, (std::vector<std::shared_ptr<xClip>>{own, embedded}));

    // While a tag is open in the editor the task reports editing and removeClip refuses that tag.
    // An unknown id also returns false.
    own->setOpenInEditor(true);
    EXPECT_TRUE(task->isEditingClip());
    EXPECT_FALSE(task->removeClip(own->getClipId()));
    EXPECT_EQ(task->findClip(own->getClipId()), own);
    EXPECT_FALSE(task->removeClip(-1));
    EXPECT_TRUE(task->removeClip(embedded->getClipId()));
    EXPECT_FALSE(task->findClip(embedded->getClipId()));
    EXPECT_EQ(task->getClipCount(), 2);
}

// The task owns its tags, but a tag holds its task only weakly. Once the last task pointer goes,
// getTaskItem returns null while the tag lives on through clip.
TEST(xTaskItem, TheOwnerIsWeak) {
    auto clip = Clip(0, 5 * S);
    {
        auto task = std::make_shared<xTaskItem>(1);
        ASSERT_TRUE(task->insertClip(clip));
        EXPECT_TRUE(clip->getTaskItem());
    }
    EXPECT_FALSE(clip->getTaskItem());
}

// Names split on '/' only, and the extension is whatever follows the last dot of the file name, so
// a dotted folder like /v.d gives no extension. Until a film name is set, getFilmName equals the
// file name.
TEST(xTaskItem, NamesFromThePath) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* baseName;
    } cases[] = {
        {"/videos/a.b.mp4", "a.b.mp4", "a.b"},
        {"a.mp4", "a.mp4", "a"},
        {"/videos/noext", "noext", "noext"},
        {"/v/back\\slash.mkv", "back\\slash.mkv", "back\\slash"},  // a backslash is a name character
        {"/v.d/name", "name", "name"},
    };
    for (const Case& c : cases) {
        xTaskItem task(0);
        task.setSourcePath(QString::fromUtf8(c.path));
        EXPECT_EQ(task.getFileName(), QString::fromUtf8(c.fileName)) << c.path;
        EXPECT_EQ(task.getBaseName(), QString::fromUtf8(c.baseName)) << c.path;
        EXPECT_EQ(task.getFilmName(), QString::fromUtf8(c.fileName)) << c.path;
    }
}

TEST(xTaskItem, HashesAreUpperCase) {
    xTaskItem task(0);
    // Both setters store the hash in upper case.
    task.setHash(QStringLiteral("abcdef0123"));
    task.setEmbeddedHash(QStringLiteral("ffee"));
    EXPECT_EQ(task.getHash(), QStringLiteral("ABCDEF0123"));
    EXPECT_EQ(task.getEmbeddedHash(), QStringLiteral("FFEE"));
    EXPECT_EQ(xTaskItem::kUnhashedHash, QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
}

}  // namespace
