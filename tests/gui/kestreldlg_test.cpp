// The window on the offscreen platform: its controls, browsing, conversions started from it,
// the keys it swallows, the About box, and closing it while a conversion runs.
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <random>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "app/aboutdlg.h"
#include "app/close_signals.h"
#include "tests/support/probe.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"
#include "ui/dialog_template.h"
#include "ui/kestreldlg.h"
#include "ui/status_label.h"

using namespace kestrel::test;

namespace {

// Answers the Browse buttons from a queue and keeps every message box it was asked to show.
class ScriptedDialogs final : public BrowseDialogs {
public:
    // A null string answers as a cancel.
    std::deque<QString> recordings;
    // Each Browse click takes one answer from the front, so a test queues answers in the order of
    // its clicks. An exhausted queue also answers as a cancel, so a click too many cannot block on
    // a real dialog.
    std::deque<QString> folders;
    // One title for each folder dialog asked for, cancelled ones included, so its length counts
    // the calls as well.
    QStringList titles;
    // In each pair the text comes first and the caption second, the order of Message's own
    // parameters.
    QList<QPair<QString, QString>> messages;
    struct Shown {
        QString text, details, caption;
    };
    QList<Shown> reports;
    // Counts requests and not answers: a request that finds the queue empty still raises it, which
    // lets a test show that a button was not pressed at all.
    int recordingCalls = 0;

    std::optional<QString> ChooseRecording(QWidget*) override
    {
        ++recordingCalls;
        return Next(recordings);
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString& title) override
    {
        titles << title;
        return Next(folders);
    }
    void Message(QWidget*, const QString& text, const QString& caption) override { messages.append({text, caption}); }
    void Report(QWidget*, const QString& text, const QString& details, const QString& caption) override
    {
        reports.append({text, details, caption});
    }

private:
    // Turns the next queued answer into the optional that BrowseDialogs hands back. Null and empty
    // differ here: QString() becomes a cancel, while a non-null empty string would go through as a
    // choice.
    static std::optional<QString> Next(std::deque<QString>& q)
    {
        if (q.empty()) return std::nullopt;
        // A copy, since a reference to the front element would dangle after the pop_front below.
        const QString v = q.front();
        q.pop_front();
        if (v.isNull()) return std::nullopt;
        return v;
    }
};

// Paths and tool output are std::string, widget texts QString. The conversion reads the bytes as
// UTF-8, which the Chinese names need.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Builds a recording by running the kestrel-mkrec tool as a child process. A non-zero exit marks
// the running test as failed with the tool's error output, but QVERIFY2 returns from this helper
// only, so the calling test carries on.
void MakeRecording(const std::string& out, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {BinaryDir() + "/kestrel-mkrec", "-o", out};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv);
    QVERIFY2(r.exitCode == 0, r.err.c_str());
}

// Looks a control up by its id, which the window stores in decimal as the object name. The result
// is null when no child has both that name and the type W. The progress bars carry names such as
// progress1008, so they do not collide with the status label 1008.
template <typename W>
W* Control(QWidget& dlg, int id)
{
    return dlg.findChild<W*>(QString::number(id));
}

// A recording that is no recording: random bytes, as a file of another kind named .h264 would be.
void WriteNoise(const std::string& path)
{
    // A fixed seed gives the same 4096 bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(4096);
    // The generator yields 32-bit values; the cast keeps the low eight bits.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    kestrel::test::RecordingBuilder().Raw(bytes).Write(path);
}

// Key frame, then P frames with A-law sound between them; a record with a wrong magic after frame
// `damagedAt` when it is set. Returns the damaged record's number (from 1) and byte offset.
std::pair<int, size_t> WriteRecording(const std::string& path, int frames, int damagedAt = -1)
{
    const kestrel::test::Frames& f = kestrel::test::StreamFrames();
    kestrel::test::RecordingBuilder b;
    // Stays {0, 0} when no damage is asked for. Real record numbers start at 1, so 0 cannot be
    // mistaken for one.
    std::pair<int, size_t> damage{0, 0};
    int records = 0;
    for (int i = 0; i < frames; ++i) {
        if (i == damagedAt) {
            // Taken before the record is added, so the size so far is the offset at which it will
            // start. Each earlier frame wrote two records, picture and sound: with damagedAt 8
            // there are 16 before it, and the damaged one is number 17.
            damage = {records + 1, b.bytes().size()};
            b.Add(kestrel::FRAME_H264_P, f.p[0], 25, -1, 0x12345678);
            ++records;
        }
        // P frames are reused in turn, frame 1 taking p[0], so a recording can be longer than the
        // sample stream. For frame 0 the key frame is chosen and the index i - 1 is not evaluated.
        b.Add(i == 0 ? kestrel::FRAME_H264_I : kestrel::FRAME_H264_P, i == 0 ? f.key : f.p[(i - 1) % f.p.size()]);
        // G.711 sound has 8000 one-byte samples a second, so 320 bytes last 40 ms, as long as one
        // picture at 25 a second. Sound and picture therefore stay level however many frames are
        // written.
        b.Add(kestrel::FRAME_G711A, std::vector<uint8_t>(320, 0xD5));
        records += 2;
    }
    b.Write(path);
    return damage;
}

}  // namespace

// A window converting dir/long.h264, about 40 minutes of recording with sound: long enough to be
// caught running. Null when the conversion did not get going.
std::unique_ptr<CkestrelDlg> StartLongConversion(TempDir& dir, ScriptedDialogs& dialogs)
{
    const std::string rec = dir / "long.h264";
    // The sample stream has 48 frames, so 1200 passes give 57600 frames, or 2304 seconds at 25 a
    // second. The closing tests use that number as the upper bound that a conversion cut short
    // must stay under.
    MakeRecording(rec, {DataFile("testsrc-h264-320x240.264"), "--repeat", "1200", "--audio", "alaw"});
    // The window uses the caller's dialogs through this pointer for as long as it lives, so
    // callers declare dir and dialogs before the window they receive, and those are destroyed
    // after it.
    auto dlg = std::make_unique<CkestrelDlg>(nullptr, &dialogs);
    dlg->show();
    // Queued before the click, because the first click asks for the recording at once and the
    // second starts the job with the path now in the edit.
    dialogs.recordings = {Q(rec)};
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("1000")), Qt::LeftButton);
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("1001")), Qt::LeftButton);
    auto* bar = dlg->findChild<QProgressBar*>(QStringLiteral("progress1008"));
    // A bar that has moved shows that the job is past its start and has worked through some of the
    // recording. On a timeout the window is destroyed on the way out, and callers must check for
    // null.
    if (!QTest::qWaitFor([&] { return bar->value() >= 1; }, 30000)) return nullptr;
    return dlg;
}

// QtTest runs the private slots as tests in the order declared here, and a slot ending in _data
// supplies the rows for the test of the same name. A new test must be declared in this section to
// run at all. StartLongConversion is a free function and so is not taken for a test.
class KestrelDlgTest : public QObject {
    Q_OBJECT

private slots:
    void controlsFollowTheTemplate();
    void dialogUnitsUseTheFontsAverageCharacter();
    void everyTabStopSaysWhatItIsFor();
    void browseFillsEditsAndCancelLeavesThem();
    void convertsOneRecordingFromTheWindow();
    void convertsAFolderOfTwoRecordings();
    void emptySelectionsAskForAChoice();
    void everyConversionSaysHowItEnded_data();
    void everyConversionSaysHowItEnded();
    void statusLinesNameTheFileChosen_data();
    void statusLinesNameTheFileChosen();
    void aFolderJobNamesEachRecordingAsItIsNamed();
    void aFailureSaysWhy_data();
    void aFailureSaysWhy();
    void aFolderJobEndsWithItsTally();
    void aFolderWithoutRecordingsSaysSo();
    void cutNamesShowWholeInTheTooltip();
    void progressReachesTheWindowAtMostTwentyTimesASecond();
    void reasonsReadInChinese();
    void outcomesTheCoreLeavesUnsaid();
    void aFolderThatCannotBeReadIsNamed_data();
    void aFolderThatCannotBeReadIsNamed();
    void enterAndEscapeAreSwallowed();
    void aboutBoxOpensFromTheMenuAndCloses_data();
    void aboutBoxOpensFromTheMenuAndCloses();
    void emptyAboutStringLeavesNoEntry();
    void closingDuringAConversionFinishesItsMp4();
    void aConvertClickDuringTheClosesWaitStartsNothing();
    void closingDuringAFolderJobStartsNoLaterRecording();
    void aSignalsCloseAnswersTheBoxesOverTheWindow();
    void namesAreEscapedForTheTerminal_data();
    void namesAreEscapedForTheTerminal();
    void iconHoldsItsThirteenImages();
};

// Walks the control table and checks that each entry became a widget of the right kind, text,
// place and size. It then checks some texts, the first focus and the fixed layout against
// literals, because a mistake in the table would pass a comparison with the table itself.
void KestrelDlgTest::controlsFollowTheTemplate()
{
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("录像文件转换工具"));
    // Measured from the window's own font, so the expected pixels follow whatever font the machine
    // supplies instead of being fixed numbers.
    const DialogUnits units(dlg.font());
    QCOMPARE(dlg.size(), QSize(units.X(446), units.Y(291)));

    QWidget* previousTabStop = nullptr;
    for (int i = 0; i < 22; ++i) {
        const ControlSpec& c = kMainControls[i];
        // Controls with the id -1 cannot be told apart by it, so they are named by their place in
        // the table, counted from 1. Index 7 is static8 and index 21 is static22, both looked up
        // again below. Inserting a control earlier in the table shifts these names.
        const QString name = c.id == -1 ? QStringLiteral("static%1").arg(i + 1) : QString::number(c.id);
        QWidget* w = dlg.findChild<QWidget*>(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        const QString text = QString::fromUtf8(c.text);
        switch (c.kind) {
        case ControlKind::PushButton:
            QVERIFY(qobject_cast<QPushButton*>(w));
            QCOMPARE(qobject_cast<QPushButton*>(w)->text(), text);
            break;
        case ControlKind::Edit: {
            auto* e = qobject_cast<QLineEdit*>(w);
            // The edits are read-only because paths are meant to come from the Browse buttons. The
            // frame is checked too, since read-only edits should still look like fields.
            QVERIFY(e && e->isReadOnly() && e->hasFrame() && e->text().isEmpty());
            break;
        }
        case ControlKind::Label:
        case ControlKind::StatusLine:
            QVERIFY(qobject_cast<QLabel*>(w));
            QCOMPARE(qobject_cast<QLabel*>(w)->text(), text);
            break;
        case ControlKind::Separator:
            QVERIFY(qobject_cast<QFrame*>(w) && qobject_cast<QFrame*>(w)->frameShape() == QFrame::HLine);
            break;
        default:
            QFAIL("unexpected kind");
        }
        const QRect expected = units.Rect(c.x, c.y, c.width, c.height);
        QCOMPARE(w->pos(), expected.topLeft());
        QCOMPARE(w->width(), expected.width());
        // A separator must match in position and width, but its height is left out of the
        // comparison.
        if (c.kind != ControlKind::Separator) QCOMPARE(w->height(), expected.height());
        // Tab moves through buttons and edits in template order.
        if (w->focusPolicy() & Qt::TabFocus) {
            if (previousTabStop) {
                // The focus chain is a ring holding widgets that do not take Tab as well, such as
                // labels, so those are stepped over. The walk ends because w, at least, accepts
                // Tab. The next stop reached must be w itself, which rules out both a wrong order
                // and a stop in between.
                QWidget* next = previousTabStop->nextInFocusChain();
                while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
                QCOMPARE(next, w);
            }
            previousTabStop = w;
        }
    }
    // The texts as the user reads them, independent of the table above.
    QCOMPARE(Control<QLabel>(dlg, 1008)->text(), QStringLiteral("状态："));
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态："));
    QCOMPARE(dlg.findChild<QLabel*>(QStringLiteral("static22"))->text(),
             QStringLiteral("说明:  如果未选择输出路径, 则输出到原始文件目录; 为避免路径原因导致转换失败，已禁用手动输入功能"));
    QCOMPARE(dlg.findChild<QLabel*>(QStringLiteral("static8"))->text(), QStringLiteral("选择路径："));
    QCOMPARE(Control<QPushButton>(dlg, 1001)->text(), QStringLiteral("转换"));
    QVERIFY(Control<QPushButton>(dlg, 1001)->isEnabled() && Control<QPushButton>(dlg, 1006)->isEnabled());
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // is checked only after the window has been activated.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(dlg, 1000));

    // Resizing moves nothing.
    const QRect before = Control<QWidget>(dlg, 1014)->geometry();
    // A larger window must leave the control where it was; the layout is fixed and nothing is
    // stretched to fill the room.
    dlg.resize(dlg.width() + 200, dlg.height() + 100);
    QCOMPARE(Control<QWidget>(dlg, 1014)->geometry(), before);
    // Typing into an edit changes nothing.
    QTest::keyClicks(Control<QLineEdit>(dlg, 1002), QStringLiteral("abc"));
    QVERIFY(Control<QLineEdit>(dlg, 1002)->text().isEmpty());
}

// Collects the accessible name and description of each Tab stop by walking the focus chain, then
// compares the whole list at once. A missing, added, reordered or renamed stop therefore fails the
// same comparison.
void KestrelDlgTest::everyTabStopSaysWhatItIsFor()
{
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    // What a screen reader says of each Tab stop, in Tab order from the first.
    const struct {
        const char* id;
        const char* name;
        const char* description;
    } expected[] = {
        {"1000", "浏览录像文件", "选择要转换的录像文件，填入文件转换的“选择文件”"},
        {"1001", "转换录像文件", "文件转换：把“选择文件”中的录像转换为 MP4"},
        {"1002", "选择文件", "文件转换"},
        {"1004", "选择路径", "批量转换"},
        {"1005", "浏览批量转换的文件夹", "选择存放录像的文件夹，填入批量转换的“选择路径”"},
        {"1006", "转换文件夹中的录像", "批量转换：把“选择路径”中的全部录像转换为 MP4"},
        {"1010", "输出路径", "文件转换"},
        {"1012", "浏览文件转换的输出路径", "选择一个文件夹，填入文件转换的“输出路径”"},
        {"1013", "输出路径", "批量转换"},
        {"1014", "浏览批量转换的输出路径", "选择一个文件夹，填入批量转换的“输出路径”"},
    };
    QStringList stops;
    QWidget* w = Control<QWidget>(dlg, 1000);
    // The walk normally ends on coming back to button 1000. The limit of 50 steps keeps a chain
    // that does not return there from looping for ever.
    for (int i = 0; i < 50; ++i) {
        // isVisibleTo asks whether the widget would show when the window does, so hidden widgets
        // are passed over as the Tab key would pass over them.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&dlg)) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a != nullptr);
            stops << QStringLiteral("%1 %2 | %3").arg(w->objectName(), a->text(QAccessible::Name), a->text(QAccessible::Description));
        }
        w = w->nextInFocusChain();
        if (w == Control<QWidget>(dlg, 1000)) break;
    }
    QStringList wanted;
    for (const auto& e : expected)
        wanted << QStringLiteral("%1 %2 | %3").arg(QString::fromUtf8(e.id), QString::fromUtf8(e.name), QString::fromUtf8(e.description));
    QCOMPARE(stops, wanted);
    // Each button's name holds the text it shows, so that a user who says what is seen finds it.
    for (const auto& e : expected)
        if (auto* b = qobject_cast<QPushButton*>(Control<QWidget>(dlg, QString::fromUtf8(e.id).toInt())))
            QVERIFY2(QString::fromUtf8(e.name).contains(b->text()), e.name);
    // The status lines are read by their text, and say whose they are.
    QCOMPARE(Control<QWidget>(dlg, 1008)->accessibleDescription(), QStringLiteral("文件转换状态"));
    // The two status labels start with the same text, so their description is what tells a screen
    // reader's user which half of the window is speaking.
    QCOMPARE(Control<QWidget>(dlg, 1009)->accessibleDescription(), QStringLiteral("批量转换状态"));
    QCOMPARE(dlg.findChild<QProgressBar*>(QStringLiteral("progress1009"))->accessibleName(), QStringLiteral("转换进度"));
}

void KestrelDlgTest::dialogUnitsUseTheFontsAverageCharacter()
{
    const QFont font = DialogFont();
    QCOMPARE(font.pointSize(), 9);
    const QFontMetrics fm(font);
    // There are 52 letters, so dividing by 26 gives twice the average width, and adding 1 before
    // halving rounds to the nearest pixel. A total of 390 gives 15, then 16 / 2 = 8, for a true
    // average of 7.5. The order of the integer divisions matters: a different one can be a pixel
    // off.
    const int avg = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    const DialogUnits units(font);
    // Four horizontal units are one average character, eight vertical ones the character height.
    QCOMPARE(units.X(4), avg);
    QCOMPARE(units.Y(8), fm.height());
    // Adding 2 before dividing by 4 rounds to the nearest pixel, halves upwards. With an average
    // of 7 pixels, 446 units are (3122 + 2) / 4 = 781, where plain division would give 780.
    QCOMPARE(units.X(446), (446 * avg + 2) / 4);
    // Chinese glyphs come from a font that has them, not as boxes.
    QVERIFY(QFontMetrics(font).inFont(QChar(0x8f6c)));
}

void KestrelDlgTest::browseFillsEditsAndCancelLeavesThem()
{
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    // The first click gets a path and the second a cancel, which must leave the path in place.
    dialogs.recordings = {QStringLiteral("/rec/cam1.h264"), QString()};
    QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    QCOMPARE(Control<QLineEdit>(dlg, 1002)->text(), QStringLiteral("/rec/cam1.h264"));
    QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    QCOMPARE(Control<QLineEdit>(dlg, 1002)->text(), QStringLiteral("/rec/cam1.h264"));
    // A cancelled recording dialog is silent, unlike a cancelled folder dialog, which brings up a
    // message below.
    QVERIFY(dialogs.messages.isEmpty());

    // Each folder Browse fills its own edit; a cancel keeps the text and says so.
    const struct {
        int button, edit;
    } folders[] = {{1005, 1004}, {1012, 1010}, {1014, 1013}};
    for (const auto& f : folders) {
        const QString chosen = QStringLiteral("/exports/%1").arg(f.edit);
        // Replaced for each button, so the first click takes the path and the second the null
        // string that stands for a cancel.
        dialogs.folders = {chosen, QString()};
        QTest::mouseClick(Control<QPushButton>(dlg, f.button), Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(dlg, f.edit)->text(), chosen);
        // Emptied between the two clicks so that the count of 1 below belongs to the cancel alone.
        dialogs.messages.clear();
        QTest::mouseClick(Control<QPushButton>(dlg, f.button), Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(dlg, f.edit)->text(), chosen);
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].first, QStringLiteral("无效的目录，请重新选择"));
        QCOMPARE(dialogs.messages[0].second, QStringLiteral("存储路径选择"));
    }
    // Three buttons with two clicks each, a choice and a cancel, all asking under the same title.
    QCOMPARE(dialogs.titles, QStringList(6, QStringLiteral("请选择目录：")));
    QCOMPARE(Control<QLineEdit>(dlg, 1002)->text(), QStringLiteral("/rec/cam1.h264"));
}

// The whole path of a single conversion: two Browse clicks fill the edits, Convert starts the job,
// and the result is read from the status line and then from the MP4 itself with the probing
// helpers.
void KestrelDlgTest::convertsOneRecordingFromTheWindow()
{
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    const std::string rec = dir / "cam1.h264";
    MakeRecording(rec, {DataFile("testsrc-h264-320x240.264"), "--audio", "alaw"});

    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.recordings = {Q(rec)};
    dialogs.folders = {Q(dir / "out")};
    QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1012), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>(dlg, 1008)->text(), QStringLiteral("状态: [cam1.h264] -> [cam1.mp4] 转换完成"),
                              30000);
    // The final text and the end of the job are waited for separately. The buttons and the
    // progress bar are checked only when the job is over, since they are changed for as long as it
    // runs.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 10000);
    QVERIFY(Control<QPushButton>(dlg, 1001)->isEnabled() && Control<QPushButton>(dlg, 1006)->isEnabled());
    QVERIFY(!dlg.findChild<QProgressBar*>(QStringLiteral("progress1008"))->isVisible());
    // Each half of the window has its own status line; a file conversion must not touch the
    // folder's.
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态："));
    QVERIFY(dialogs.messages.isEmpty());

    const std::string mp4 = dir / "out/cam1.mp4";
    QCOMPARE(ProbePackets(mp4, "v").size(), size_t(49));  // the first frame is shown twice
    QVERIFY(!ProbePackets(mp4, "a").empty());
    // An empty result means that the decoder read the file through without complaint.
    QCOMPARE(Q(DecodeErrors(mp4)), QString());
}

// Converts a folder holding two recordings and one decoy. The names decide what is picked up and
// the contents decide how it is converted, so both are varied.
void KestrelDlgTest::convertsAFolderOfTwoRecordings()
{
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    MakeRecording(dir / "in/a.h264", {DataFile("testsrc-h264-320x240.264"), "--frames", "12", "--audio", "alaw"});
    // The upper-case extension must still be picked up, and the content is H.265 in spite of the
    // name; the codec check below shows that the stream was recognised from its data.
    MakeRecording(dir / "in/b.H264", {DataFile("testsrc-h265-320x240.265"), "--frames", "10", "--audio", "adpcm"});
    // A valid recording under another extension. Its content would convert, so the absence of
    // notes.mp4 below shows that the name alone kept it out.
    MakeRecording(dir / "in/notes.txt", {DataFile("testsrc-h264-320x240.264"), "--frames", "2"});

    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.folders = {Q(dir / "in"), Q(dir / "out")};
    QTest::mouseClick(Control<QPushButton>(dlg, 1005), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1014), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);

    // The folder's tally, not the last recording's own line.
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态: 完成 2 个"));
    QCOMPARE(Control<QLabel>(dlg, 1008)->text(), QStringLiteral("状态："));
    QVERIFY(Control<QPushButton>(dlg, 1001)->isEnabled() && Control<QPushButton>(dlg, 1006)->isEnabled());
    // One packet more than the frames put in, 12 here and 10 for b, because the first frame is
    // shown twice.
    QCOMPARE(ProbePackets(dir / "out/a.mp4", "v").size(), size_t(13));
    QCOMPARE(ProbePackets(dir / "out/b.mp4", "v").size(), size_t(11));
    QCOMPARE(ProbeStreams(dir / "out/b.mp4").at(0).at("codec_name"), std::string("hevc"));
    QVERIFY(!FileExists(dir / "out/notes.mp4"));
    QVERIFY(dialogs.messages.isEmpty() && dialogs.reports.isEmpty());
}

void KestrelDlgTest::emptySelectionsAskForAChoice()
{
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    // The job shows its message and ends; the buttons are disabled until then.
    QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);
    // The second click must wait for the first job to end: a click on a disabled button is lost,
    // and only one message would arrive.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 10000);
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 10000);
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages[0], qMakePair(QStringLiteral("请选择需要转换的文件"), QStringLiteral("录像转换工具")));
    QCOMPARE(dialogs.messages[1], qMakePair(QStringLiteral("请选择需要转换的文件夹"), QStringLiteral("录像转换工具")));
    QVERIFY(Control<QPushButton>(dlg, 1001)->isEnabled() && Control<QPushButton>(dlg, 1006)->isEnabled());
    QCOMPARE(Control<QLabel>(dlg, 1008)->text(), QStringLiteral("状态："));
}

void KestrelDlgTest::everyConversionSaysHowItEnded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("random bytes") << "noise" << QStringLiteral("状态: [bad.h264] 无法转换: 不是可识别的录像");
    QTest::newRow("P frame first") << "p-first"
                                   << QStringLiteral("状态: [bad.h264] 无法转换: 不是可识别的录像: 不是以视频关键帧开头");
    QTest::newRow("no parameter sets") << "no-sps"
                                       << QStringLiteral("状态: [bad.h264] 无法转换: 第一个关键帧无法解码: 数据无效");
    QTest::newRow("a folder named .h264") << "folder" << QStringLiteral("状态: [bad.h264] 无法转换: 是文件夹, 不是录像");
    QTest::newRow("output folder gone")
        << "no-output" << QStringLiteral("状态: [good.h264] -> [good.mp4] 转换失败: 无法创建输出文件: 文件或文件夹不存在");
}

// Runs a conversion that succeeds and then, in the same window, one that fails. The status line
// must give the reason for the second, no box may appear, and the MP4 of the first must be
// untouched.
void KestrelDlgTest::everyConversionSaysHowItEnded()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    const std::string good = dir / "good.h264";
    WriteRecording(good, 10);
    const std::string bad = dir / "bad.h264";
    const kestrel::test::Frames& f = kestrel::test::StreamFrames();
    if (kind == "noise") WriteNoise(bad);
    // The key frame is there but comes second, so the refusal is about the order of the records
    // and not about a missing key frame.
    if (kind == "p-first") kestrel::test::RecordingBuilder().Add(kestrel::FRAME_H264_P, f.p[0]).Add(kestrel::FRAME_H264_I, f.key).Write(bad);
    if (kind == "no-sps") {
        // The key frame's slice alone, its SPS and PPS left out.
        const std::vector<uint8_t>& key = f.key;
        size_t slice = 0;
        // Looks for a four-byte start code followed by a NAL unit whose low five bits are 5, an
        // IDR slice: 0x65 & 0x1F is 5, while 0x67 and 0x68 give 7 and 8, the SPS and PPS to be
        // dropped. The bound i + 4 keeps the last index inside the frame. There is no break, so
        // the last match wins.
        for (size_t i = 0; i + 4 < key.size(); ++i)
            if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 0 && key[i + 3] == 1 && (key[i + 4] & 0x1F) == 5) slice = i;
        kestrel::test::RecordingBuilder().Add(kestrel::FRAME_H264_I, std::vector<uint8_t>(key.begin() + long(slice), key.end())).Write(bad);
    }
    if (kind == "folder") std::filesystem::create_directory(bad);

    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    // A success first: it must not stay on screen after what follows.
    dialogs.recordings = {Q(good)};
    QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    QCOMPARE(Control<QLabel>(dlg, 1008)->text(), QStringLiteral("状态: [good.h264] -> [good.mp4] 转换完成"));

    // The recording stays the good one and only its target vanishes. The folder has to be chosen
    // first and removed afterwards, so that the edit still holds a path that no longer exists.
    if (kind == "no-output") {
        dialogs.folders = {Q(dir / "out")};
        QTest::mouseClick(Control<QPushButton>(dlg, 1012), Qt::LeftButton);
        std::filesystem::remove(dir / "out");
    } else {
        dialogs.recordings = {Q(bad)};
        QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    }
    QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    QCOMPARE(Control<QLabel>(dlg, 1008)->text(), status);
    QVERIFY(dialogs.messages.isEmpty() && dialogs.reports.isEmpty());
    // A refused recording leaves no MP4 behind, not even an empty one.
    QVERIFY(!FileExists(dir / "bad.mp4"));
    if (kind == "no-output") QVERIFY(!FileExists(dir / "out"));
    // The first MP4 is as that conversion left it.
    QCOMPARE(ProbePackets(dir / "good.mp4", "v").size(), size_t(11));
}

void KestrelDlgTest::statusLinesNameTheFileChosen_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QString>("status");
    // The file name expected beside the recording. For the row that is refused it is the name that
    // must not appear.
    QTest::addColumn<QString>("mp4");
    QTest::newRow("a text file") << "notes.txt" << false << QStringLiteral("状态: [notes.txt] 无法转换: 不是可识别的录像")
                                 << "notes.mp4";
    QTest::newRow("a recording named otherwise") << "cam1.dat" << true
                                                 << QStringLiteral("状态: [cam1.dat] -> [cam1.mp4] 转换完成") << "cam1.mp4";
    QTest::newRow("capitals") << "CAM2.H264" << true << QStringLiteral("状态: [CAM2.H264] -> [CAM2.mp4] 转换完成")
                              << "CAM2.mp4";
    // Both endings go: .bak is cut and then .h264, which leaves cam3.mp4 and not cam3.h264.mp4.
    QTest::newRow("a copy") << "cam3.h264.bak" << true
                            << QStringLiteral("状态: [cam3.h264.bak] -> [cam3.mp4] 转换完成") << "cam3.mp4";
}

void KestrelDlgTest::statusLinesNameTheFileChosen()
{
    QFETCH(QString, file);
    QFETCH(bool, recording);
    QFETCH(QString, status);
    QFETCH(QString, mp4);
    TempDir dir;
    const std::string path = dir / file.toStdString();
    if (recording)
        WriteRecording(path, 6);
    else
        WriteNoise(path);
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.recordings = {Q(path)};
    QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    QCOMPARE(Control<QLabel>(dlg, 1008)->text(), status);
    // The MP4 keeps the name it has always been given.
    QCOMPARE(FileExists(dir / mp4.toStdString()), recording);
    // Names made by appending .mp4, or an .h264 of the program's own, to the chosen name must not
    // turn up.
    QVERIFY(!FileExists(dir / "notes.h264.mp4") && !FileExists(dir / (file.toStdString() + ".mp4")));
}

void KestrelDlgTest::aFolderJobNamesEachRecordingAsItIsNamed()
{
    // Every text the folder's status line shows while the job runs, the running ones included.
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    WriteRecording(dir / "in/a.H264", 4);
    WriteNoise(dir / "in/b.h264");
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QStringList texts;
    auto* status = Control<QLabel>(dlg, 1009);
    // Declared after the texts and the window it reads, so it is destroyed before them, also when
    // a failing check leaves the test early.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        // With an interval of 0 the timer fires on each pass of the event loop, so a text is kept
        // only when it differs from the last one. The list is then the sequence of texts seen,
        // without repeats.
        if (texts.isEmpty() || texts.back() != status->text()) texts << status->text();
    });
    dialogs.folders = {Q(dir / "in")};
    QTest::mouseClick(Control<QPushButton>(dlg, 1005), Qt::LeftButton);
    poll.start(0);
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    poll.stop();
    // By the time the job is idle the folder's tally has replaced this line, so only the polled
    // list can show that it was there.
    QVERIFY2(texts.contains(QStringLiteral("状态: [a.H264] -> [a.mp4] 转换完成")), qPrintable(texts.join(u'|')));
    for (const QString& t : texts) QVERIFY2(!t.contains(QStringLiteral("a.h264")), qPrintable(t));
    QCOMPARE(dialogs.reports.size(), 1);
    QCOMPARE(dialogs.reports[0].details, QStringLiteral("b.h264: 无法转换: 不是可识别的录像"));
    // No output folder was chosen, so the MP4 lands beside its recording.
    QVERIFY(FileExists(dir / "in/a.mp4"));
}

void KestrelDlgTest::aFailureSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("file size limit") << "limit" << QStringLiteral("状态: [cam.h264] -> [cam.mp4] 转换失败: 文件太大");
    QTest::newRow("full disk") << "full" << QStringLiteral("状态: [cam.h264] -> [cam.mp4] 转换失败: 磁盘空间不足");
}

// Makes the output run out of room in two ways, by a limit on file size and by a tiny file system,
// and checks that the reason is shown and no partial MP4 remains. Both change the state of the
// process or the machine, so the order of setting up and undoing matters.
void KestrelDlgTest::aFailureSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    // Long enough for the MP4 to outgrow 64 KiB. A shorter recording would fit, and the conversion
    // would succeed.
    WriteRecording(rec, 400);
    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    bool mounted = false;
    if (kind == "full") {
        // A tmpfs of 64 KiB; mounting one needs root.
        mounted = mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted) QSKIP("mounting a tmpfs needs root");
    }
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.recordings = {Q(rec)};
    dialogs.folders = {Q(out)};
    QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1012), Qt::LeftButton);
    QStringList texts;
    auto* line = Control<QLabel>(dlg, 1008);
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (texts.isEmpty() || texts.back() != line->text()) texts << line->text();
    });
    poll.start(0);
    // Writes past 64 KiB fail with EFBIG, as a full disk's fail with ENOSPC; SIGXFSZ would end the test.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignored before the limit is lowered; with the signal ignored, the write returns an error
    // that the conversion can report.
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    if (kind == "limit") {
        rlimit lowered = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, which is what allows an
        // unprivileged process to raise the soft one again afterwards.
        lowered.rlim_cur = 64 * 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lowered) == 0);
    }
    QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);
    // The result is kept and checked later instead of using a QTRY macro. That macro would leave
    // the test on a timeout, with the lowered limit and the mount still in force for the tests
    // that follow.
    const bool idle = QTest::qWaitFor([&] { return dlg.Jobs().Idle(); }, 30000);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    poll.stop();
    // Looked up before the unmount, since the file would be out of reach afterwards whether or not
    // it had been written.
    const bool written = FileExists(out + "/cam.mp4");
    // MNT_DETACH takes the mount out of the tree at once even if something still holds it open, so
    // the temporary folder can be removed.
    if (mounted) umount2(out.c_str(), MNT_DETACH);
    QVERIFY(idle);
    QCOMPARE(line->text(), status);
    // Never the bare verdict, not even for a moment.
    QVERIFY2(!texts.contains(QStringLiteral("状态: [cam.h264] -> [cam.mp4] 转换失败")), qPrintable(texts.join(u'|')));
    QVERIFY(!written);
    QVERIFY(dialogs.messages.isEmpty() && dialogs.reports.isEmpty());
}

// One folder with each kind of ending: two good recordings, one damaged part way and one that is
// no recording. A bad one must not stop those after it, the status line must add up, and a single
// box must list the two that fell short.
void KestrelDlgTest::aFolderJobEndsWithItsTally()
{
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    WriteRecording(dir / "in/a-good.h264", 12);
    // Eight frames of two records each come first, so the damaged record is number 17. Its byte
    // offset depends on the sample frames, so the helper returns it.
    const auto [record, offset] = WriteRecording(dir / "in/b-damaged.h264", 20, 8);
    WriteNoise(dir / "in/c-noise.h264");
    WriteRecording(dir / "in/d-good.h264", 5);

    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.folders = {Q(dir / "in")};
    QTest::mouseClick(Control<QPushButton>(dlg, 1005), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);

    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态: 完成 2 个, 格式不正确 1 个, 无法转换 1 个"));
    QCOMPARE(dialogs.reports.size(), 1);
    QCOMPARE(dialogs.reports[0].caption, QStringLiteral("录像转换工具"));
    QCOMPARE(dialogs.reports[0].text, QStringLiteral("4 个录像中 2 个未能完整转换:"));
    const QStringList lines = dialogs.reports[0].details.split(u'\n');
    // One line for each recording that fell short, in the order of the names; the good ones are
    // not listed.
    QCOMPARE(lines.size(), 2);
    // Eight frames of 25 per second came before the damage.
    QCOMPARE(lines[0], QStringLiteral("b-damaged.h264: 格式不正确: 第 %1 条记录 (第 %2 字节, 录像时间 0:00.320) 损坏, 之前的内容已转换")
                           .arg(record)
                           .arg(offset));
    QCOMPARE(lines[1], QStringLiteral("c-noise.h264: 无法转换: 不是可识别的录像"));
    QVERIFY(dialogs.messages.isEmpty());
    QCOMPARE(ProbePackets(dir / "in/a-good.mp4", "v").size(), size_t(13));
    // The eight frames before the damage are kept, plus the first one shown twice.
    QCOMPARE(ProbePackets(dir / "in/b-damaged.mp4", "v").size(), size_t(9));
    QCOMPARE(Q(DecodeErrors(dir / "in/b-damaged.mp4")), QString());
    QCOMPARE(ProbePackets(dir / "in/d-good.mp4", "v").size(), size_t(6));
    QVERIFY(!FileExists(dir / "in/c-noise.mp4"));

    // All well the next time: the tally, and no box.
    std::filesystem::remove(dir / "in/b-damaged.h264");
    std::filesystem::remove(dir / "in/c-noise.h264");
    // The folder is still in the edit, so no new Browse is needed. This run also meets the MP4
    // files that the first one left in the same folder.
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态: 完成 2 个"));
    // Still the one report of the first run; the second added none.
    QCOMPARE(dialogs.reports.size(), 1);
}

void KestrelDlgTest::aFolderWithoutRecordingsSaysSo()
{
    TempDir dir;
    // A folder whose name ends like a recording's. It must not be counted as one, so the extension
    // alone is not enough.
    std::filesystem::create_directories(dir / "empty/sub.h264");
    // The temporary stream is destroyed at the end of the statement, which writes the byte and
    // closes the file before the window looks at the folder.
    std::ofstream(dir / "empty/notes.txt") << "x";
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.folders = {Q(dir / "empty")};
    QTest::mouseClick(Control<QPushButton>(dlg, 1005), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态: [%1] 中没有录像").arg(Q(dir / "empty")));
    QVERIFY(dialogs.reports.isEmpty() && dialogs.messages.isEmpty());
}

void KestrelDlgTest::cutNamesShowWholeInTheTooltip()
{
    // Two names that share their first 63 bytes, which is all a status text holds of them.
    TempDir dir;
    const QString stem = QStringLiteral("前门摄像头_2024年05月01日_全天录像_高清_主码流_");
    // The stem has 17 Chinese characters of three bytes and 13 ASCII ones, 64 bytes in all. The
    // channel number therefore begins beyond the 63 bytes, and this check guards against someone
    // shortening the stem.
    QVERIFY(stem.toUtf8().size() > 63);
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QStringList tips;
    for (const QString& channel : {QStringLiteral("通道01"), QStringLiteral("通道02")}) {
        const std::string rec = (dir / (stem + channel).toStdString()) + ".h264";
        WriteRecording(rec, 3);
        dialogs.recordings = {Q(rec)};
        QTest::mouseClick(Control<QPushButton>(dlg, 1000), Qt::LeftButton);
        QTest::mouseClick(Control<QPushButton>(dlg, 1001), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
        auto* label = Control<StatusLabel>(dlg, 1008);
        // Without the channel the two status lines would read alike. The tooltip, collected next,
        // is where they can be told apart.
        QVERIFY2(!label->text().contains(channel), qPrintable(label->text()));
        tips << label->toolTip();
    }
    // arg() replaces both places marked %1, so the stem appears in the name of the recording and
    // in that of the MP4.
    QCOMPARE(tips[0], QStringLiteral("状态: [%1通道01.h264] -> [%1通道01.mp4] 转换完成").arg(stem));
    QCOMPARE(tips[1], QStringLiteral("状态: [%1通道02.h264] -> [%1通道02.mp4] 转换完成").arg(stem));
}

void KestrelDlgTest::progressReachesTheWindowAtMostTwentyTimesASecond()
{
    // Four recordings of a minute: each used to move the bar at every one of its percents.
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    // 1500 frames at 25 a second are the minute of recording; the other three are copies of it.
    WriteRecording(dir / "in/cam0.h264", 1500);
    for (int i = 1; i < 4; ++i)
        std::filesystem::copy_file(dir / "in/cam0.h264", dir / QStringLiteral("in/cam%1.h264").arg(i).toStdString());
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.folders = {Q(dir / "in")};
    QTest::mouseClick(Control<QPushButton>(dlg, 1005), Qt::LeftButton);
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("progress1009"));
    int updates = 0;
    // Below any value the bar can take, so the first change passes the comparison in the slot.
    int last = -1;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        QVERIFY(value >= last);  // the folder's bar never goes back
        last = value;
        ++updates;
    });
    QElapsedTimer clock;
    // Started before the click so that the measured time covers the whole job. A clock started
    // later would allow fewer updates than the job was entitled to.
    clock.start();
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 60000);
    // One as each recording starts, and no more than one every 50 ms besides.
    const qint64 allowed = 4 + clock.elapsed() / 50 + 1;
    QVERIFY2(updates <= allowed, qPrintable(QStringLiteral("%1 updates, %2 allowed").arg(updates).arg(allowed)));
    QVERIFY(updates > 0);
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态: 完成 4 个"));
    QCOMPARE(ProbePackets(dir / "in/cam3.mp4", "v").size(), size_t(1501));
}

// Feeds hand-made Problem values to ChineseReason, so that reasons which are hard to provoke
// through the window still have their wording checked.
void KestrelDlgTest::reasonsReadInChinese()
{
    using kestrel::Message;
    using kestrel::Problem;
    // Wraps an inner cause in an outer message and names the file concerned, in the order the
    // expected texts read: first what could not be done, then why.
    const auto because = [](Problem cause, Message outer, const char* path) {
        return cause.Because(outer).WithPath(path);
    };
    Problem join = Problem::Refusal(Message::JoinedIsHevc);
    // The name belongs to the inner problem and the path to the outer one. The expected text uses
    // both, b.h264 as the file that could not be joined and a.h264 as the one it was compared
    // with.
    join.name = "a.h264";
    Problem tooLong = Problem::Failure(Message::NameTooLong, ENAMETOOLONG);
    // The limit in the text comes from the problem's numbers and is not fixed in the wording.
    tooLong.numbers[0] = 255;
    Problem unknownErrno = Problem::Refusal(Message::CannotOpen);
    // No system error has this number. The expected text asks strerror as well, so the check does
    // not depend on the system's own wording.
    unknownErrno.error = 4000;
    const struct {
        Problem problem;
        QString chinese;
    } cases[] = {
        {Problem::Read(EIO, 1000000), QStringLiteral("读取错误 (第 1000000 字节): 输入/输出错误")},
        {because(Problem::Failure(Message::AnotherConversionWriting, EBUSY), Message::CannotCreate, "/srv/out/cam1.mp4"),
         QStringLiteral("无法创建输出文件: 另一个转换正在写入该文件")},
        {because(tooLong, Message::CannotCreate, "/srv/x.mp4"), QStringLiteral("无法创建输出文件: 文件名超过 255 字节")},
        {Problem::Failure(Message::CannotStartThread, EAGAIN), QStringLiteral("无法启动线程: 资源暂时不可用")},
        {Problem::Refusal(Message::NoPicture).Because(Message::KeyFrameUndecodable), QStringLiteral("第一个关键帧无法解码: 解码不出图像")},
        {because(join, Message::CannotJoin, "b.h264"), QStringLiteral("无法拼接 b.h264: 是 H.265, 而 a.h264 是 H.264")},
        {Problem::Failure(Message::WriteFailed, ENOSPC).WithPath("/srv/x.mp4"), QStringLiteral("磁盘空间不足")},
        // An errno the window has no words for keeps the system's.
        {unknownErrno, QStringLiteral("无法打开: ") + QString::fromLocal8Bit(std::strerror(4000))},
    };
    for (const auto& c : cases) QCOMPARE(QString::fromStdString(kestrel::ChineseReason(c.problem)), c.chinese);
}

// Calls the text functions directly for outcomes that a test can hardly bring about in the window:
// a read error, a stop that kept an earlier file, and a folder whose listing fails part way.
void KestrelDlgTest::outcomesTheCoreLeavesUnsaid()
{
    kestrel::ConversionOutcome readError;
    readError.result = kestrel::ConversionResult::ReadError;
    readError.problem = kestrel::Problem::Read(EIO, 4096);
    kestrel::ConversionOutcome keptEarlier;
    keptEarlier.result = kestrel::ConversionResult::Converted;
    keptEarlier.stopped = true;
    // The result says converted, yet the text must report the stop and the kept file: these two
    // flags take precedence over the result.
    keptEarlier.earlierKept = true;
    kestrel::ConversionOutcome converted;
    converted.result = kestrel::ConversionResult::Converted;
    QCOMPARE(Q(kestrel::OutcomeStatusText(readError, "a.h264", "a.mp4")),
             QStringLiteral("状态: [a.h264] -> [a.mp4] 转换失败: 读取错误 (第 4096 字节): 输入/输出错误"));
    QCOMPARE(Q(kestrel::OutcomeStatusText(keptEarlier, "a.h264", "a.mp4")),
             QStringLiteral("状态: [a.h264] -> [a.mp4] 已停止, 原有的文件保持不变"));
    // The core's own line stands for a conversion that wrote its MP4.
    QCOMPARE(Q(kestrel::OutcomeStatusText(converted, "a.h264", "a.mp4")), QString());

    kestrel::FolderTally tally;
    tally.Add("/m/a.h264", converted);
    tally.Add("/m/b.h264", readError);
    tally.Add("/m/c.h264", keptEarlier);
    // Held apart from the recordings: the error is appended to the tally's line after a semicolon
    // and does not change the counts.
    tally.folderError = kestrel::FolderErrorText("/m", std::error_code(EIO, std::generic_category()));
    QCOMPARE(Q(kestrel::TallyStatusText(tally)),
             QStringLiteral("状态: 完成 1 个, 失败 1 个, 已停止 1 个; 无法读取文件夹 [/m]: 输入/输出错误"));
    const kestrel::TallyReport report = kestrel::ReportOf(tally);
    // Three recordings were added and one converted, which leaves two. The folder's own error is
    // not counted among them.
    QCOMPARE(Q(report.heading), QStringLiteral("3 个录像中 2 个未能完整转换:"));
    // The folder's error leads, then the recordings in the order they were added, by file name
    // without the folder.
    QCOMPARE(Q(report.details), QStringLiteral("无法读取文件夹 [/m]: 输入/输出错误\n"
                                              "b.h264: 转换失败: 读取错误 (第 4096 字节): 输入/输出错误\n"
                                              "c.h264: 已停止, 原有的文件保持不变"));
}

void KestrelDlgTest::aFolderThatCannotBeReadIsNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // Unreadable for want of permission: tests/gui/window_process_test.cpp, as an unprivileged user.
    QTest::newRow("removed after it was chosen") << "removed" << QStringLiteral("文件或文件夹不存在");
    QTest::newRow("a file where the folder was") << "file" << QStringLiteral("不是文件夹");
}

void KestrelDlgTest::aFolderThatCannotBeReadIsNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TempDir dir;
    const std::string folder = dir / "stick";
    std::filesystem::create_directory(folder);
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dialogs.folders = {Q(folder)};
    QTest::mouseClick(Control<QPushButton>(dlg, 1005), Qt::LeftButton);
    // Removed only after it was chosen, so the edit still holds its path and the job is the first
    // to notice.
    std::filesystem::remove(folder);
    // Puts a valid recording where the folder was. The path exists again, and the reason must be
    // that it is no folder.
    if (kind == "file") MakeRecording(folder, {DataFile("testsrc-h264-320x240.264"), "--frames", "2"});
    QTest::mouseClick(Control<QPushButton>(dlg, 1006), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Jobs().Idle(), 30000);
    QCOMPARE(Control<QLabel>(dlg, 1009)->text(), QStringLiteral("状态: 无法读取文件夹 [%1]: %2").arg(Q(folder), reason));
    // The user must be able to choose another folder and try again.
    QVERIFY(Control<QPushButton>(dlg, 1006)->isEnabled());
}

// A plain QDialog closes on Escape and lets Enter press its default button. This sends those keys
// to the ten controls that take the focus and to the window itself, and checks that neither
// happens.
void KestrelDlgTest::enterAndEscapeAreSwallowed()
{
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    bool finished = false;
    // QDialog sends finished for accept, reject and done alike, so one flag covers each way a key
    // might have ended the dialog.
    connect(&dlg, &QDialog::finished, this, [&] { finished = true; });
    for (int id : {1000, 1001, 1002, 1004, 1005, 1006, 1010, 1012, 1013, 1014}) {
        QWidget* w = Control<QWidget>(dlg, id);
        w->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(w, key);
    }
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(&dlg, key);
    QCoreApplication::processEvents();
    QVERIFY(!finished && dlg.isVisible());
    // Enter on a focused button neither clicked it nor started a job.
    QCOMPARE(dialogs.recordingCalls, 0);
    // Both edits are empty, so a Convert button pressed by Enter would have brought up the message
    // asking for a choice.
    QVERIFY(dialogs.messages.isEmpty());
    // The close button and Alt+F4 still close the window.
    QVERIFY(dlg.close());
    QVERIFY(!dlg.isVisible());
}

void KestrelDlgTest::aboutBoxOpensFromTheMenuAndCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("enter") << "enter";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close") << "close";
}

// Opens the About box from the context menu and closes it in the row's way. The box runs its own
// event loop inside trigger(), so the code that inspects and closes it has to be queued
// beforehand.
void KestrelDlgTest::aboutBoxOpensFromTheMenuAndCloses()
{
    QFETCH(QString, how);
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    AttachAboutBox(dlg);
    dlg.show();
    std::unique_ptr<QMenu> menu = dlg.CreateContextMenu();
    const QList<QAction*> actions = menu->actions();
    QVERIFY(actions.size() >= 2);
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QAction* about = actions.back();
    QCOMPARE(about->text(), QStringLiteral("版本信息"));

    // Twice: each opening is a new box with the same content.
    for (int round = 0; round < 2; ++round) {
        QStringList seen;
        bool closedByUs = false;
        // Queued before trigger() and run by the box's own loop. If no About box is up by then it
        // returns early, closedByUs stays false and the test fails below.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (!box) return;
            // The order of these additions is the order of the expected list: title, label texts,
            // icon, default button. The icon's label has no text, so the loop passes over it and
            // it is noted separately.
            seen << box->windowTitle();
            for (QLabel* l : box->findChildren<QLabel*>())
                if (!l->text().isEmpty()) seen << l->text();
            if (auto* icon = box->findChild<QLabel*>(QStringLiteral("icon128")); icon && !icon->pixmap().isNull())
                seen << QStringLiteral("icon");
            auto* ok = box->findChild<QPushButton*>(QStringLiteral("1"));
            if (ok && ok->isDefault()) seen << ok->text();
            closedByUs = true;
            if (how == "button") QTest::mouseClick(ok, Qt::LeftButton);
            else if (how == "enter") QTest::keyClick(box, Qt::Key_Return);
            else if (how == "escape") QTest::keyClick(box, Qt::Key_Escape);
            else box->close();
        });
        // Without this a box that failed to close would hold the test for ever. After ten seconds
        // it closes whatever modal window is up, and the test fails instead.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        watchdog.start(10000);
        about->trigger();  // returns when the box has closed
        QVERIFY(closedByUs);
        // A single-shot timer goes inactive once it fires, so an active one shows that the box
        // closed without its help.
        QVERIFY(watchdog.isActive());
        QCOMPARE(seen, (QStringList{QStringLiteral("版本信息"), QStringLiteral("录像文件转换 v1.1"),
                                    QStringLiteral("本工具仅用于指定录像格式转换"), QStringLiteral("icon"),
                                    QStringLiteral("确定")}));
        QVERIFY(dlg.isVisible());
        // The box must be destroyed on closing; one kept as a child of the window would pile up
        // with each opening.
        QVERIFY(dlg.findChildren<CAboutDlg*>().isEmpty());
    }
}

void KestrelDlgTest::emptyAboutStringLeavesNoEntry()
{
    ScriptedDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.SetAboutMenuText(QString());
    // The separator goes as well as the entry, since one with nothing below it would be left at
    // the end of the menu.
    QVERIFY(dlg.CreateContextMenu()->actions().isEmpty());
}

// Closing the window during a conversion must stop it early yet leave a playable MP4 of what was
// done.
void KestrelDlgTest::closingDuringAConversionFinishesItsMp4()
{
    TempDir dir;
    ScriptedDialogs dialogs;
    auto dlg = StartLongConversion(dir, dialogs);
    QVERIFY(dlg);
    QVERIFY(!dlg->Jobs().Idle());
    QVERIFY(dlg->close());
    // Checked straight after close() with no waiting, so the close itself has to last until the
    // job is over.
    QVERIFY(dlg->Jobs().Idle());
    dlg.reset();

    const std::string mp4 = dir / "long.mp4";
    const size_t packets = ProbePackets(mp4, "v").size();
    QVERIFY(packets > 1);
    // A complete conversion would give 57600 frames and one more for the first shown twice, 57601
    // in all. Fewer shows that it was cut short.
    QVERIFY(packets < 1200u * 48u + 1u);
    QVERIFY(!ProbePackets(mp4, "a").empty());
    QCOMPARE(Q(DecodeErrors(mp4)), QString());
}

// Clicks the button as soon as it is enabled again, as a user clicking during the close would.
class ClickWhenEnabled : public QObject {
public:
    // The button is borrowed and must outlive any event it can still receive. QObject drops the
    // filter when either side is destroyed. The class overrides a virtual function and has no
    // signals or slots, so it does without Q_OBJECT.
    explicit ClickWhenEnabled(QPushButton* button) : m_button(button) { button->installEventFilter(this); }
    int clicks = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Acts on the change to enabled only, and once. The count is raised before click(), so a
        // further change caused by that click cannot start another.
        if (watched == m_button && event->type() == QEvent::EnabledChange && m_button->isEnabled() && clicks == 0) {
            ++clicks;
            m_button->click();
        }
        // Returning false passes the event on, so the button still reacts to it as usual.
        return false;
    }

private:
    QPushButton* m_button;
};

void KestrelDlgTest::aConvertClickDuringTheClosesWaitStartsNothing()
{
    TempDir dir;
    ScriptedDialogs dialogs;
    auto dlg = StartLongConversion(dir, dialogs);
    QVERIFY(dlg);
    ClickWhenEnabled user(Control<QPushButton>(*dlg, 1001));
    QVERIFY(dlg->close());
    QVERIFY(dlg->Jobs().Idle());
    // Without this check the test would also pass if the button had stayed disabled and no click
    // had been made.
    QCOMPARE(user.clicks, 1);  // the job's end enabled the button while the close waited
    // The refusal has to come from the job runner itself, since the button was enabled at that
    // moment.
    QVERIFY(dlg->Jobs().Stopped());
    dlg.reset();

    // A job started by that click would have converted the whole recording anew.
    const size_t packets = ProbePackets(dir / "long.mp4", "v").size();
    QVERIFY(packets > 1);
    QVERIFY(packets < 1200u * 48u + 1u);
}

void KestrelDlgTest::closingDuringAFolderJobStartsNoLaterRecording()
{
    // Five recordings of 40 minutes each (one file under five names): the first is caught running.
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    MakeRecording(dir / "in/cam0.h264", {DataFile("testsrc-h264-320x240.264"), "--repeat", "1200", "--audio", "alaw"});
    for (int i = 1; i < 5; ++i)
        std::filesystem::create_hard_link(dir / "in/cam0.h264", dir / QStringLiteral("in/cam%1.h264").arg(i).toStdString());
    ScriptedDialogs dialogs;
    auto dlg = std::make_unique<CkestrelDlg>(nullptr, &dialogs);
    dlg->show();
    dialogs.folders = {Q(dir / "in")};
    QTest::mouseClick(Control<QPushButton>(*dlg, 1005), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(*dlg, 1006), Qt::LeftButton);
    // A tenth of a percent of the folder: a third of the way into the first recording.
    auto* bar = dlg->findChild<QProgressBar*>(QStringLiteral("progress1009"));
    QVERIFY(QTest::qWaitFor([&] { return bar->value() >= 1; }, 30000));
    // The MP4 is not under its final name while its conversion runs; it is expected there after
    // the close, in the listing below.
    QVERIFY(!FileExists(dir / "in/cam0.mp4"));
    QVERIFY(dlg->close());
    QVERIFY(!dlg->isVisible());
    QVERIFY(dlg->Jobs().Idle());
    // Only the recording that had begun is counted as stopped. The four that were not reached
    // appear nowhere in the tally.
    QCOMPARE(Control<QLabel>(*dlg, 1009)->text(), QStringLiteral("状态: 完成 0 个, 已停止 1 个"));
    QVERIFY(dialogs.reports.isEmpty() && dialogs.messages.isEmpty());
    // Nothing goes on behind the closed window, not for the seconds a process takes to end.
    QTest::qWait(2000);
    dlg.reset();

    QStringList entries;
    for (const auto& e : std::filesystem::directory_iterator(dir / "in")) entries << Q(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before the comparison.
    // Listing the whole folder also shows up any leftover working file, not just a second MP4.
    entries.sort();
    QCOMPARE(entries, (QStringList{"cam0.h264", "cam0.mp4", "cam1.h264", "cam2.h264", "cam3.h264", "cam4.h264"}));
    // The running one ended at its next record, a playable MP4 of part of the recording.
    const size_t packets = ProbePackets(dir / "in/cam0.mp4", "v").size();
    QVERIFY(packets > 1);
    QVERIFY(packets < 1200u * 48u + 1u);
    QCOMPARE(Q(DecodeErrors(dir / "in/cam0.mp4")), QString());
}

// A signal's close arrives while the About box's nested event loop is running. The box has to be
// closed first, so that the call which opened it can return, and only then can the window finish
// its conversion and go.
void KestrelDlgTest::aSignalsCloseAnswersTheBoxesOverTheWindow()
{
    TempDir dir;
    ScriptedDialogs dialogs;
    auto dlg = StartLongConversion(dir, dialogs);
    QVERIFY(dlg);
    AttachAboutBox(*dlg);
    // The About box is open (its own event loop runs) when the signal's close comes.
    bool boxReturned = false;
    QTimer::singleShot(0, dlg.get(), [&] {
        // Opens the About box and returns only when it has closed, so the flag set after it shows
        // that the nested loop has been left.
        dlg->OnSysCommand(0x0010);
        boxReturned = true;
    });
    // Fires inside the box's loop, 50 ms being time for the box to open. Both timers are bound to
    // the window, so neither can run once it is destroyed.
    QTimer::singleShot(50, dlg.get(), [&] {
        QVERIFY(qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()));
        dlg->CloseForSignal();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 30000);
    QVERIFY(boxReturned);
    QVERIFY(dlg->Jobs().Idle());
    QVERIFY(dlg->Jobs().Stopped());
    dlg.reset();

    const std::string mp4 = dir / "long.mp4";
    const size_t packets = ProbePackets(mp4, "v").size();
    QVERIFY(packets > 1);
    QVERIFY(packets < 1200u * 48u + 1u);
    QCOMPARE(Q(DecodeErrors(mp4)), QString());
}

void KestrelDlgTest::namesAreEscapedForTheTerminal_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    // Printable UTF-8 passes through untouched, Chinese characters included.
    QTest::newRow("plain") << QByteArray("/mnt/录像/cam1.mp4") << QByteArray("/mnt/录像/cam1.mp4");
    // Each escaped byte becomes \x and two lower-case hexadecimal digits, and the harmless
    // characters after it stay readable.
    QTest::newRow("escape sequence") << QByteArray("a\x1b[2Jb") << QByteArray("a\\x1b[2Jb");
    QTest::newRow("ESC") << QByteArray("a\x1b]0;t\x07") << QByteArray("a\\x1b]0;t\\x07");
    QTest::newRow("newline, tab, DEL") << QByteArray("a\nb\tc\x7f") << QByteArray("a\\x0ab\\x09c\\x7f");
    // U+009B is valid UTF-8 but a control character that some terminals obey like ESC and a
    // bracket, so both of its bytes are escaped. The literal is split because a C++ hexadecimal
    // escape would otherwise take in the 1 that follows.
    QTest::newRow("C1 control") << QByteArray("a\xc2\x9b" "1m") << QByteArray("a\\xc2\\x9b" "1m");
    // 0xff cannot occur in UTF-8, and 0xe5 0xbd are the first two bytes of a three-byte character
    // whose last is missing.
    QTest::newRow("not UTF-8") << QByteArray("a\xff\xe5\xbd") << QByteArray("a\\xff\\xe5\\xbd");
    // Two bytes that would decode to 0x2f, the slash, which UTF-8 allows only as a single byte.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    // These three bytes would decode to U+D800, a surrogate, which is not allowed in UTF-8.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    // U+1F4F9, a valid character outside the 16-bit range, so sequences of four bytes must not be
    // escaped wholesale.
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x93\xb9") << QByteArray("\xf0\x9f\x93\xb9");
}

void KestrelDlgTest::namesAreEscapedForTheTerminal()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(kestrel::EscapeForTerminal(name.toStdString())), shown);
}

void KestrelDlgTest::iconHoldsItsThirteenImages()
{
    // The icon file: 16, 24, 32 and 48 pixels at 4, 8 and 32 bits, and 256 pixels at 32 bits.
    QFile f(QStringLiteral(":/icons/kestrel.ico"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray ico = f.readAll();
    // Numbers in an icon file are little-endian. The casts to quint8 matter where char is signed:
    // a byte of 0x80 or more would otherwise turn negative and spoil the sum.
    auto u16 = [&](int at) { return quint8(ico[at]) | (quint8(ico[at + 1]) << 8); };
    // Type 1 marks an icon, where 2 would be a cursor; the count of images follows it.
    QCOMPARE(u16(2), 1);
    QCOMPARE(u16(4), 13);
    QList<QPair<int, int>> images;
    for (int i = 0; i < 13; ++i) {
        // The header takes 6 bytes and each directory entry 16, so the last of the thirteen starts
        // at 6 + 16 * 12 = 198.
        const int e = 6 + 16 * i;
        // The width has a single byte, which cannot hold 256, so the format writes 0 for it.
        const int size = quint8(ico[e]) == 0 ? 256 : quint8(ico[e]);
        images.append({size, u16(e + 6)});
    }
    QList<QPair<int, int>> expected;
    // The comparison is by order as well as by content: sizes ascending and depths ascending
    // within each size, 4 * 3 = 12 images, then the large one.
    for (int size : {16, 24, 32, 48})
        for (int bpp : {4, 8, 32}) expected.append({size, bpp});
    expected.append({256, 32});
    QCOMPARE(images, expected);
    // Qt itself reads it back.
    QVERIFY(!QIcon(QStringLiteral(":/icons/kestrel.ico")).pixmap(32).isNull());
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the class is defined in a source file, and that output needs the full definition above
// it.
QTEST_MAIN(KestrelDlgTest)
#include "kestreldlg_test.moc"
