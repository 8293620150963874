// The tag editor's position track offscreen: the records' bounds, hiding,
// selection, the play-head and loading.
#include <QSignalSpy>
#include <QTest>

#include "creator/ui/tags/xTagTrack.h"
#include "tests/creator/ui/GuiTestMain.h"

namespace {

// All times here are multiples or fractions of kSec. Putting the tag's origin 100 s in makes
// absolute times and origin-relative positions differ, so mixing them up fails the comparisons.
constexpr XREFTIME kSec = xTagTrack::kSecond;
constexpr XREFTIME kOrigin = 100 * kSec;

// n records as a new tag has them, one a second from the origin.
std::vector<std::shared_ptr<xTagThumb>> Records(int n) {
    // Record k spans [origin + k s, origin + (k + 1) s - 1].
    std::vector<std::shared_ptr<xTagThumb>> records;
    for (int k = 0; k < n; ++k) {
        auto record = std::make_shared<xTagThumb>();
        record->start = kOrigin + k * kSec;
        // Ending one unit before the next start keeps neighbouring records from sharing a time.
        // Record 0 is [100 s, 101 s - 1] from the origin, and record 1 begins at 101 s.
        record->end = record->start + kSec - 1;
        records.push_back(record);
    }
    return records;
}

// The middle of record k's block as a new tag has it.
QPoint BlockMiddle(int k) { return {xTagTrack::kLeft + k * 60 + 30, 22}; }

}  // namespace

// One track object serves every test function, so each test sets the origin and records itself
// before acting on it.
class TagTrackTest : public QObject {
    Q_OBJECT

    xTagTrack track;
    // The track edits the objects these pointers share, so the assertions read its changes through
    // them.
    std::vector<std::shared_ptr<xTagThumb>> records;

    // Every editing test loads in this order: origin, then editable, then the ten (or n) records.
    void load(int n) {
        records = Records(n);
        track.setOrigin(kOrigin);
        track.setEditable(true);
        track.setRecords(records);
    }
    // Clicks the middle of block k. QCOMPARE returns only from this helper, so a failed selection
    // is reported but the calling test goes on.
    void select(int k) {
        QTest::mouseClick(&track, Qt::LeftButton, {}, BlockMiddle(k));
        QCOMPARE(track.selected(), records[k]);
    }

private slots:
    // Slots 0, 4 and 9 cover the first, a middle and the last record. Past the slot, the end is
    // clamped to the slot's end at 1 s. Below 0.2 s it rises to 0.2 s, so 0.1 s and -0.5 s both
    // give 0.2 s.
    void recordEndStaysInItsSlot_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<XREFTIME>("to");  // relative to the slot's start
        QTest::addColumn<XREFTIME>("end");
        for (int k : {0, 4, 9}) {
            const QByteArray n = QByteArray::number(k);
            QTest::newRow(n + " slot end") << k << kSec << kSec;
            QTest::newRow(n + " into next slot") << k << 3 * kSec / 2 << kSec;
            QTest::newRow(n + " far right") << k << 20 * kSec << kSec;
            QTest::newRow(n + " 0.5 s") << k << kSec / 2 << kSec / 2;
            QTest::newRow(n + " 0.2 s") << k << kSec / 5 << kSec / 5;
            QTest::newRow(n + " 0.1 s") << k << kSec / 10 << kSec / 5;
            QTest::newRow(n + " before start") << k << -kSec / 2 << kSec / 5;
        }
    }
    void recordEndStaysInItsSlot() {
        QFETCH(int, slot);
        QFETCH(XREFTIME, to);
        QFETCH(XREFTIME, end);
        load(10);
        select(slot);
        const XREFTIME slotStart = kOrigin + slot * kSec;
        // moveRecordEnd takes an absolute time and acts on the selected record.
        track.moveRecordEnd(slotStart + to);
        QCOMPARE(records[slot]->start, slotStart);
        QCOMPARE(records[slot]->end, slotStart + end);
        // The play-head follows the dragged end and is relative to the origin. For slot 4 with end
        // 0.5 s, the position is 4.5 s.
        QCOMPARE(track.position(), slotStart + end - kOrigin);
        // Even when the end reaches the slot's 1 s mark, the next record's start stays where it
        // was. Slot 9 has no next record.
        if (slot < 9) QCOMPARE(records[slot + 1]->start, slotStart + kSec);
    }

    // Dragging left of the slot gives offset 0. Dragging past the end stops at kSec - 1 - kSec/5,
    // which is one fifth of a second before the unchanged end at kSec - 1.
    void recordStartStaysInItsSlot_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<XREFTIME>("to");  // relative to the slot's start
        QTest::addColumn<XREFTIME>("start");
        for (int k : {0, 3, 9}) {
            const QByteArray n = QByteArray::number(k);
            QTest::newRow(n + " left of slot") << k << -kSec / 2 << XREFTIME(0);
            QTest::newRow(n + " 0.3 s") << k << 3 * kSec / 10 << 3 * kSec / 10;
            QTest::newRow(n + " past end") << k << 2 * kSec << kSec - 1 - kSec / 5;
        }
    }
    void recordStartStaysInItsSlot() {
        QFETCH(int, slot);
        QFETCH(XREFTIME, to);
        QFETCH(XREFTIME, start);
        load(10);
        select(slot);
        const XREFTIME slotStart = kOrigin + slot * kSec;
        track.moveRecordStart(slotStart + to);
        QCOMPARE(records[slot]->start, slotStart + start);
        // Moving the start never touches the end.
        QCOMPARE(records[slot]->end, slotStart + kSec - 1);
        std::vector<std::shared_ptr<xTagThumb>> out;
        // getRecords hands back the same pointers in slot order.
        track.getRecords(out);
        QCOMPARE(out, records);
    }

    // Record 1 has end equal to start, a point record. No setEditable call is made here.
    void loadedPointRecordShowsHiddenForASecond() {
        auto records = Records(3);
        records[1]->end = records[1]->start;
        track.setOrigin(kOrigin);
        track.setRecords(records);
        // The point record is loaded hidden and widened to one full second. Its neighbours stay
        // shown.
        QVERIFY(records[1]->hidden);
        QCOMPARE(records[1]->end, records[1]->start + kSec);
        QVERIFY(!records[0]->hidden);
        QVERIFY(!records[2]->hidden);
        // Each record's index is its slot: 0, 1 and 2.
        for (int k = 0; k < 3; ++k) QCOMPARE(records[k]->index, k);
    }

    // The record is first shortened to [2.25 s, 2.5 s] so that the hiding reset can be seen.
    void hidingResetsToTheSlotShowingKeeps() {
        load(10);
        select(2);
        track.moveRecordStart(kOrigin + 2 * kSec + kSec / 4);
        track.moveRecordEnd(kOrigin + 2 * kSec + kSec / 2);
        const QPoint eye = track.eyeRect().center();
        // The eye sits above kTop, outside the band of blocks.
        QVERIFY(eye.y() < xTagTrack::kTop);
        QTest::mouseClick(&track, Qt::LeftButton, {}, eye);
        QVERIFY(records[2]->hidden);
        // Hiding resets the range to the whole slot, [2 s, 3 s]. The end is exactly 3 s, not the
        // loaded 3 s - 1.
        QCOMPARE(records[2]->start, kOrigin + 2 * kSec);
        QCOMPARE(records[2]->end, kOrigin + 3 * kSec);
        // A second click on the eye shows the record again, and it keeps the slot range and the
        // selection.
        QTest::mouseClick(&track, Qt::LeftButton, {}, eye);
        QVERIFY(!records[2]->hidden);
        QCOMPARE(records[2]->start, kOrigin + 2 * kSec);
        QCOMPARE(records[2]->end, kOrigin + 3 * kSec);
        QCOMPARE(track.selected(), records[2]);
    }

    void anEmbeddedTagsEyeDoesNothing() {
        load(10);
        track.setEditable(false);
        // Selection still works on a non-editable track; only the eye is inert.
        select(1);
        QTest::mouseClick(&track, Qt::LeftButton, {}, track.eyeRect().center());
        QVERIFY(!records[1]->hidden);
    }

    // The rows at y 15, 25 and 31 expect the selection to be dropped. The rows at y 14 and y 1
    // expect it kept.
    void pressOutsideTheBlocks_data() {
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("y 15") << 15 << false;
        QTest::newRow("y 25") << 25 << false;
        QTest::newRow("y 31") << 31 << false;
        QTest::newRow("y 14") << 14 << true;
        QTest::newRow("y 1") << 1 << true;
    }
    void pressOutsideTheBlocks() {
        QFETCH(int, y);
        QFETCH(bool, keeps);
        load(10);
        select(5);
        // Shortens record 5 to [5 s, 5.5 s]. With 60 px per slot, 45 px in is 5.75 s, past the
        // block's end.
        track.moveRecordEnd(kOrigin + 5 * kSec + kSec / 2);
        // Three quarters into slot 5: after the shortened block, away from
        // the eye and the play-head.
        const QPoint p(xTagTrack::kLeft + 5 * 60 + 45, y);
        // The point must miss the eye, or the click would toggle hiding instead.
        QVERIFY(!track.eyeRect().contains(p));
        QTest::mouseClick(&track, Qt::LeftButton, {}, p);
        QCOMPARE(track.selected(), keeps ? records[5] : std::shared_ptr<xTagThumb>());
    }

    // A click in block 7's middle puts the play-head at the block's start, 7 s, not at the click's
    // 7.5 s.
    void pressOnABlockSelectsAndMovesThePlayHead() {
        load(10);
        QSignalSpy moved(&track, &xTagTrack::sig_posChanged);
        QTest::mouseClick(&track, Qt::LeftButton, {}, BlockMiddle(7));
        QCOMPARE(track.selected(), records[7]);
        QCOMPARE(track.position(), 7 * kSec);
        // Exactly one sig_posChanged arrives, carrying the origin-relative position.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).value<XREFTIME>(), 7 * kSec);
    }

    // setPosition takes an absolute time. The position is kept within [0, 10 s], so 5 s before the
    // origin and time 0 give 0, and 20 s gives 10 s.
    void setPositionStaysInTenSeconds_data() {
        QTest::addColumn<XREFTIME>("t");
        QTest::addColumn<XREFTIME>("position");
        QTest::newRow("before the tag") << kOrigin - 5 * kSec << XREFTIME(0);
        QTest::newRow("at the start") << kOrigin << XREFTIME(0);
        QTest::newRow("3.5 s") << kOrigin + 35 * kSec / 10 << 35 * kSec / 10;
        QTest::newRow("10 s") << kOrigin + 10 * kSec << 10 * kSec;
        QTest::newRow("20 s") << kOrigin + 20 * kSec << 10 * kSec;
        QTest::newRow("time 0") << XREFTIME(0) << XREFTIME(0);
    }
    void setPositionStaysInTenSeconds() {
        QFETCH(XREFTIME, t);
        QFETCH(XREFTIME, position);
        load(10);
        QSignalSpy moved(&track, &xTagTrack::sig_posChanged);
        track.setPosition(t);
        QCOMPARE(track.position(), position);
        // The signal fires once even when the value is clamped.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).value<XREFTIME>(), position);
    }

    // At 60 px per second, kLeft + 120 is the 2 s mark. Drags beyond either end clamp to 0 or 10
    // s.
    void playHeadDragStaysInTenSeconds_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<XREFTIME>("position");
        QTest::newRow("far left") << -200 << XREFTIME(0);
        QTest::newRow("left edge") << 0 << XREFTIME(0);
        QTest::newRow("2 s") << xTagTrack::kLeft + 120 << XREFTIME(120 * xTagTrack::kScale);
        QTest::newRow("far right") << 2000 << 10 * kSec;
    }
    void playHeadDragStaysInTenSeconds() {
        QFETCH(int, x);
        QFETCH(XREFTIME, position);
        load(10);
        track.setPosition(kOrigin + 5 * kSec);
        // setPosition put the head at 5 s, which is 300 px right of kLeft. The press at y 2 is
        // above the blocks.
        const QPoint head(xTagTrack::kLeft + 300, 2);
        QTest::mousePress(&track, Qt::LeftButton, {}, head);
        QTest::mouseMove(&track, QPoint(x, 5));
        QCOMPARE(track.position(), position);
        QTest::mouseRelease(&track, Qt::LeftButton, {}, QPoint(x, 5));
        // After the release, moving the pointer must leave the head where the drag put it.
        QTest::mouseMove(&track, QPoint(xTagTrack::kLeft + 60, 5));
        QCOMPARE(track.position(), position);
    }

    // Only the first ten of twelve records are kept. The other two get index -1.
    void tenOfTwelveRecordsAreKept() {
        load(12);
        std::vector<std::shared_ptr<xTagThumb>> out;
        track.getRecords(out);
        QCOMPARE(out, std::vector<std::shared_ptr<xTagThumb>>(records.begin(), records.begin() + 10));
        QCOMPARE(records[10]->index, -1);
        QCOMPARE(records[11]->index, -1);
        // findRecordAt at 630, where an eleventh slot's middle would be, finds nothing.
        QVERIFY(!track.findRecordAt(10 * 60 + 30));
    }

    // twin copies record 1 exactly. nested lies 0.1 s inside record 0 at both ends.
    void equalRangesAreTakenOnce() {
        auto records = Records(3);
        auto twin = std::make_shared<xTagThumb>(*records[1]);
        auto nested = std::make_shared<xTagThumb>(*records[0]);
        nested->start += kSec / 10;
        nested->end -= kSec / 10;
        records.push_back(twin);
        records.push_back(nested);
        track.setOrigin(kOrigin);
        track.setRecords(records);
        std::vector<std::shared_ptr<xTagThumb>> out;
        track.getRecords(out);
        // Both extra records are dropped, and the three originals stay in order.
        QCOMPARE(out, std::vector<std::shared_ptr<xTagThumb>>(records.begin(), records.begin() + 3));
    }

    // Swapping records 0/5 and 2/8 checks that slots follow the start times, not the list order.
    void recordsLoadedOutOfOrderKeepTheirSlots() {
        records = Records(10);
        auto shuffled = records;
        std::swap(shuffled[0], shuffled[5]);
        std::swap(shuffled[2], shuffled[8]);
        track.setOrigin(kOrigin);
        track.setRecords(shuffled);
        for (int k = 0; k < 10; ++k) QCOMPARE(records[k]->index, k);
        select(5);
        track.moveRecordEnd(kOrigin + 7 * kSec);
        // Dragging the end to 7 s clamps at slot 5's end, 6 s. Dragging the start to the origin
        // clamps at 5 s.
        QCOMPARE(records[5]->end, kOrigin + 6 * kSec);
        track.moveRecordStart(kOrigin);
        QCOMPARE(records[5]->start, kOrigin + 5 * kSec);
        select(8);
        track.moveRecordStart(kOrigin + 8 * kSec + kSec / 2);
        std::vector<std::shared_ptr<xTagThumb>> out;
        track.getRecords(out);
        // Output is in slot order, which is the unshuffled list.
        QCOMPARE(out, records);
    }

    // A record's slot is the second of the tag it starts in, whatever comes
    // before it in the list.
    void slotIsTheSecondARecordStartsIn_data() {
        // In "gaps", slot 1 stays empty and the 2 s record gets index 2. In "a twin refused", both
        // records at 0 show index 0. In the mid-second rows, starts at 0.5, 2.5 and 9.5 s give
        // slots 0, 2 and 9.
        QTest::addColumn<QList<int>>("starts");  // in tenths of a second
        QTest::addColumn<QList<int>>("indexes");
        QTest::newRow("gaps") << QList<int>{0, 20, 30, 40} << QList<int>{0, 2, 3, 4};
        QTest::newRow("a twin refused") << QList<int>{0, 0, 10, 20} << QList<int>{0, 0, 1, 2};
        QTest::newRow("mid-second starts") << QList<int>{5, 25, 95} << QList<int>{0, 2, 9};
    }
    void slotIsTheSecondARecordStartsIn() {
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, indexes);
        records.clear();
        for (int tenths : starts) {
            auto record = std::make_shared<xTagThumb>();
            // Multiplying before dividing keeps 25 tenths at exactly 2.5 s. Dividing first would
            // truncate 25/10 to 2.
            record->start = kOrigin + tenths * kSec / 10;
            record->end = record->start + kSec / 2;
            records.push_back(record);
        }
        track.setOrigin(kOrigin);
        track.setEditable(true);
        track.setRecords(records);
        for (int k = 0; k < starts.size(); ++k) QCOMPARE(records[k]->index, indexes[k]);
        // The record at 2 s keeps to [2 s, 3 s] when its end is dragged away.
        if (starts[1] == 20) {
            // Only the "gaps" row has its second record at 2 s. A click 10 px into slot 2 selects
            // that record.
            QTest::mouseClick(&track, Qt::LeftButton, {}, QPoint(xTagTrack::kLeft + 2 * 60 + 10, 22));
            QCOMPARE(track.selected(), records[1]);
            track.moveRecordEnd(kOrigin + 25 * kSec / 10);
            QCOMPARE(records[1]->start, kOrigin + 2 * kSec);
            QCOMPARE(records[1]->end, kOrigin + 25 * kSec / 10);
            track.moveRecordEnd(kOrigin + 9 * kSec);
            // A drag to 9 s is held at the slot's end, 3 s.
            QCOMPARE(records[1]->end, kOrigin + 3 * kSec);
        }
    }

    // A box opened by a seek can take the release: a move without the button
    // drags nothing.
    void moveWithoutTheButtonDragsNothing() {
        load(10);
        select(4);
        // x is the right edge of record 4's block in track pixels.
        const int x = records[4]->end > 0 ? track.timeToPixels(*records[4]).right() : 0;
        // The press lands one pixel inside that edge, near the bottom.
        QTest::mousePress(&track, Qt::LeftButton, {}, QPoint(x - 1, xTagTrack::kBottom - 1));
        // The event is built by hand with NoButton, so the track sees a move with no button held.
        QMouseEvent hover(QEvent::MouseMove, QPointF(x - 40, 20), QPointF(track.mapToGlobal(QPoint(x - 40, 20))),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&track, &hover);
        // The end stays at its loaded value, 5 s - 1.
        QCOMPARE(records[4]->end, kOrigin + 5 * kSec - 1);
    }

    void followSelectedPositionMovesLaterUnplacedRecords() {
        load(10);
        select(3);
        // Record 3 is marked placed at (20, 70). Record 6 is placed with only x changed, to 90.
        records[3]->x = 20.0f;
        records[3]->y = 70.0f;
        records[3]->placed = true;
        records[6]->placed = true;
        records[6]->x = 90.0f;
        track.followSelectedPosition();
        for (int k = 0; k < 10; ++k) {
            // Later records that are not placed take the selected record's point. Earlier ones
            // keep the 50, 50 every record starts with.
            if (k > 3 && k != 6) {
                QCOMPARE(records[k]->x, 20.0f);
                QCOMPARE(records[k]->y, 70.0f);
            } else if (k < 3) {
                QCOMPARE(records[k]->x, 50.0f);
                QCOMPARE(records[k]->y, 50.0f);
            }
        }
        QCOMPARE(records[6]->x, 90.0f);
        // Placed record 6 is skipped: it keeps x 90 and its untouched y of 50.
        QCOMPARE(records[6]->y, 50.0f);
    }

    void followWithoutSelectionDoesNothing() {
        load(10);
        // kLeft + 700 is past the ten 60 px slots, so the click clears the selection.
        QTest::mouseClick(&track, Qt::LeftButton, {}, QPoint(xTagTrack::kLeft + 700, 20));
        QVERIFY(!track.selected());
        track.followSelectedPosition();
        for (const auto& record : records) QCOMPARE(record->x, 50.0f);
    }

    void emptyLoadSelectsNothing() {
        track.setOrigin(kOrigin);
        track.setRecords({});
        QVERIFY(!track.selected());
        // With nothing loaded or selected, moving an end must do nothing. Painting must still give
        // a non-null picture.
        track.moveRecordEnd(kOrigin + kSec);
        QVERIFY(!track.grab().isNull());
    }

    void paintsWithRecords() {
        load(10);
        select(4);
        // This fixed size is what the pixel check below is measured in.
        QCOMPARE(track.size(), QSize(620, 37));
        const QImage shot = track.grab().toImage();
        // 300 px past kLeft is the 5 s mark, where slot 4 meets slot 5.
        QCOMPARE(shot.pixelColor(xTagTrack::kLeft + 300, xTagTrack::kTop + 17), QColor(Qt::black));
    }
};

LUMO_GUI_TEST_MAIN(TagTrackTest)
#include "TagTrackTest.moc"
