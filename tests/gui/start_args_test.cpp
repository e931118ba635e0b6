// The window's command line: paths fill the recording and folder edits as the Browse buttons
// would, anything else is traced and ignored; --help and --version are told apart from paths.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include "app/start_args.h"
#include "tests/support/process.h"
#include "ui/dialog_template.h"
#include "ui/job_host.h"
#include "ui/kestreldlg.h"

namespace {

// A QtMessageHandler is a plain function pointer and can carry no state, so the captured lines
// live here at namespace scope. pathsFillTheEdits empties the list for each row.
QStringList g_traces;

void CaptureTrace(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The category may be null, and it is compared by its text, not by its pointer. Messages of
    // other categories are dropped here, not handed on to the earlier handler.
    if (context.category && QByteArray(context.category) == "kestrel.trace") g_traces << message;
}

}  // namespace

class StartArgsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pathsFillTheEdits_data();
    void pathsFillTheEdits();
    void helpAndVersionComeBeforeAnyWindow_data();
    void helpAndVersionComeBeforeAnyWindow();

private:
    // One folder serves all rows, filled once by initTestCase and deleted with the test object.
    // The rows only read from it, so their order does not matter.
    QTemporaryDir m_dir;
};

void StartArgsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString sample = QString::fromStdString(kestrel::test::SourceDir() + "/samples/cam1.h264");
    const QString raw = QString::fromStdString(kestrel::test::SourceDir() + "/tests/data/testsrc-h264-320x240.264");
    QVERIFY(QFile::copy(sample, m_dir.filePath("cam1.h264")));
    QVERIFY(QFile::copy(sample, m_dir.filePath("second.h264")));
    // The same bytes as cam1.h264 under another suffix, so a row can show that content decides and
    // not the name.
    QVERIFY(QFile::copy(sample, m_dir.filePath("renamed.bin")));
    QVERIFY(QFile::copy(sample, m_dir.filePath("-dash.h264")));
    QVERIFY(QFile::copy(raw, m_dir.filePath("raw.264")));
    QVERIFY(QDir(m_dir.path()).mkdir("folder"));
    // A message that the category filter drops never reaches a handler, and would be missing from
    // the count of ignored arguments.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.trace.debug=true"));
}

void StartArgsTest::pathsFillTheEdits_data()
{
    QTest::addColumn<QStringList>("args");  // relative to the temporary folder
    QTest::addColumn<QString>("file");      // expected edit 1002, relative; empty when unset
    QTest::addColumn<QString>("folder");    // expected edit 1004
    QTest::addColumn<int>("ignored");       // trace lines for ignored arguments

    QTest::newRow("recording") << QStringList{"cam1.h264"} << "cam1.h264" << "" << 0;
    QTest::newRow("folder") << QStringList{"folder"} << "" << "folder" << 0;
    QTest::newRow("both, folder first") << QStringList{"folder", "cam1.h264"} << "cam1.h264" << "folder" << 0;
    QTest::newRow("recording by its content") << QStringList{"renamed.bin"} << "renamed.bin" << "" << 0;
    QTest::newRow("raw stream") << QStringList{"raw.264"} << "" << "" << 1;
    QTest::newRow("missing path") << QStringList{"nothing.h264"} << "" << "" << 1;
    // The first recording keeps the edit; the second one leaves it alone and adds one trace line.
    QTest::newRow("second recording") << QStringList{"cam1.h264", "second.h264"} << "cam1.h264" << "" << 1;
    QTest::newRow("unknown option") << QStringList{"-x", "cam1.h264"} << "cam1.h264" << "" << 1;
    // The "--" itself is not counted as ignored, hence 0 trace lines.
    QTest::newRow("dash name after --") << QStringList{"--", "-dash.h264"} << "-dash.h264" << "" << 0;
}

void StartArgsTest::pathsFillTheEdits()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(int, ignored);
    // Relative arguments, as a shell passes them; the edits get full paths, as the dialog gives them.
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back below.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    CkestrelDlg dlg;
    g_traces.clear();
    // Installed only after the dialog is built, so that traces from its construction are not
    // counted.
    QtMessageHandler old = qInstallMessageHandler(CaptureTrace);
    ApplyStartPaths(dlg, args);
    // The handler and the directory are restored before the comparisons, because a failing
    // QCOMPARE returns at once and would leave both changed for later rows.
    qInstallMessageHandler(old);
    QDir::setCurrent(previous);

    auto edit = [&](int id) { return dlg.findChild<QLineEdit*>(QString::number(id))->text(); };
    // An empty name must stay empty: filePath would turn it into the path of the temporary folder,
    // and an unset edit would not match.
    auto full = [&](const QString& rel) { return rel.isEmpty() ? QString() : QDir::toNativeSeparators(m_dir.filePath(rel)); };
    QCOMPARE(edit(IDC_EDIT_FILE), full(file));
    QCOMPARE(edit(IDC_EDIT_FOLDER), full(folder));
    QCOMPARE(edit(IDC_EDIT_FILE_OUTPUT), QString());
    QCOMPARE(edit(IDC_EDIT_FOLDER_OUTPUT), QString());
    QCOMPARE(g_traces.size(), ignored);
}

void StartArgsTest::helpAndVersionComeBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::newRow("nothing") << QStringList{} << int(StartAction::Window);
    QTest::newRow("a path") << QStringList{"cam1.h264"} << int(StartAction::Window);
    QTest::newRow("--help after a path") << QStringList{"cam1.h264", "--help"} << int(StartAction::Help);
    QTest::newRow("-h") << QStringList{"-h"} << int(StartAction::Help);
    QTest::newRow("--version") << QStringList{"--version"} << int(StartAction::Version);
    QTest::newRow("after -- it is a path") << QStringList{"--", "--version"} << int(StartAction::Window);
}

void StartArgsTest::helpAndVersionComeBeforeAnyWindow()
{
    QFETCH(QStringList, args);
    QFETCH(int, action);
    // Element 0 stands for the program name, so {"--", "--version"} gives an argc of 3. The vector
    // owns the text that argv points into, so it is filled completely before any pointer is taken
    // and outlives the call.
    std::vector<QByteArray> bytes{"kestrel"};
    for (const QString& a : args) bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    QCOMPARE(int(StartActionOf(static_cast<int>(argv.size()), argv.data())), action);
}

// Creates the application object that must exist before a widget such as CkestrelDlg, then runs
// each test once per row of its _data slot.
QTEST_MAIN(StartArgsTest)
#include "start_args_test.moc"
