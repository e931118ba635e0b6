#include "ui/kestreldlg.h"

#include <QApplication>
#include <filesystem>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <QTimer>

#include "ui/dialog_template.h"
#include "ui/outcome_text.h"
#include "ui/recording_file.h"
#include "ui/screen_fit.h"
#include "ui/status_label.h"

Q_LOGGING_CATEGORY(lcTrace, "kestrel.trace", QtWarningMsg)

namespace {

constexpr int kAboutCommand = 0x0010;

QString FromStd(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

CkestrelDlg::CkestrelDlg(QWidget* parent, BrowseDialogs* dialogs)
    // An application window to the window manager, not a dialog: a taskbar entry, minimize and close, no maximize.
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_pDialogs(dialogs),
      m_strAboutMenu(QStringLiteral("关于 kestrel(&A)..."))
{
    if (m_pDialogs == nullptr) {
        m_ownDialogs = std::make_unique<QtBrowseDialogs>();
        m_pDialogs = m_ownDialogs.get();
    }
    setWindowTitle(QString::fromUtf8(kMainCaption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/kestrel.ico")));
    setFont(DialogFont());
    const DialogUnits units(font());

    // The template's controls on a page of its size, which scrolls where the screen is smaller.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setFixedSize(units.X(kMainWidth), units.Y(kMainHeight));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Where the page must scroll one way, room for that scroll bar, so it need not scroll the other way too.
    QSize wanted = page->size();
    const QSize fitted = FittedSize(wanted, AvailableArea(this), FrameOf(this));
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    if (fitted.height() < wanted.height()) wanted.rwidth() += scrollBar;
    if (fitted.width() < wanted.width()) wanted.rheight() += scrollBar;
    FitToScreen(this, wanted);

    const QList<QWidget*> controls = CreateControls(page, kMainControls, 22, units);
    // DoDataExchange: the members bound to their controls.
    m_editFile = Control<QLineEdit>(IDC_EDIT_FILE);
    m_btnConvertFile = Control<QPushButton>(IDC_CONVERT_FILE);
    m_stFileStatus = Control<StatusLabel>(IDC_FILE_STATUS);
    m_editFolder = Control<QLineEdit>(IDC_EDIT_FOLDER);
    m_btnConvertFolder = Control<QPushButton>(IDC_CONVERT_FOLDER);
    m_stFolderStatus = Control<StatusLabel>(IDC_FOLDER_STATUS);
    m_editFileOutput = Control<QLineEdit>(IDC_EDIT_FILE_OUTPUT);
    m_editFolderOutput = Control<QLineEdit>(IDC_EDIT_FOLDER_OUTPUT);

    // A bar under each status line while its mode converts: a thin one in single mode, where the
    // separator is close below, and one tall enough for its "1/3  30%" text in folder mode.
    for (auto [bar, status] : {std::pair{&m_barFile, m_stFileStatus}, std::pair{&m_barFolder, m_stFolderStatus}}) {
        const bool folder = status == m_stFolderStatus;
        *bar = new QProgressBar(page);
        (*bar)->setObjectName(folder ? QStringLiteral("progress1009") : QStringLiteral("progress1008"));
        // The folder's in tenths of a percent: many small recordings move it in small steps.
        (*bar)->setRange(0, folder ? 1000 : 100);
        (*bar)->setTextVisible(folder);
        const int height = folder ? qMax(units.Y(5), (*bar)->sizeHint().height()) : qMax(6, units.Y(5));
        (*bar)->setTextVisible(false);
        (*bar)->setGeometry(status->x(), status->geometry().bottom() + units.Y(2), status->width(), height);
        (*bar)->hide();
    }

    // The controls' names and descriptions come with the template; the bars are the window's own.
    m_barFile->setAccessibleName(QStringLiteral("转换进度"));
    m_barFile->setAccessibleDescription(QStringLiteral("文件转换"));
    m_barFolder->setAccessibleName(QStringLiteral("转换进度"));
    m_barFolder->setAccessibleDescription(QStringLiteral("批量转换"));
    // The page's scroll area is no control: Tab passes it by, and it scrolls to the focused one.
    scroll->setFocusPolicy(Qt::NoFocus);

    connect(Control<QPushButton>(IDC_BROWSE_FILE), &QPushButton::clicked, this, &CkestrelDlg::OnBnClickedBrowseFile);
    connect(m_btnConvertFile, &QPushButton::clicked, this, &CkestrelDlg::OnBnClickedConvertFile);
    connect(Control<QPushButton>(IDC_BROWSE_FOLDER), &QPushButton::clicked, this, &CkestrelDlg::OnBnClickedBrowseFolder);
    connect(m_btnConvertFolder, &QPushButton::clicked, this, &CkestrelDlg::OnBnClickedConvertFolder);
    connect(Control<QPushButton>(IDC_BROWSE_FILE_OUTPUT), &QPushButton::clicked, this,
            &CkestrelDlg::OnBnClickedBrowseFileOutput);
    connect(Control<QPushButton>(IDC_BROWSE_FOLDER_OUTPUT), &QPushButton::clicked, this,
            &CkestrelDlg::OnBnClickedBrowseFolderOutput);

    setAcceptDrops(true);
    installEventFilter(this);
    for (QWidget* w : controls) w->installEventFilter(this);

    m_jobs = std::make_unique<kestrel::ConversionJobs>(*this);
    controls.constFirst()->setFocus();
}

CkestrelDlg::~CkestrelDlg() { StopJobs(); }

int CkestrelDlg::exec()
{
    // QDialog::exec would make it application-modal, a modal dialog to the window manager.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    return result();
}

void CkestrelDlg::StopJobs()
{
    if (!m_jobs) return;
    m_jobs->Stop();
    // The job may be waiting for this thread (a status line, a button): keep serving it until it ends.
    while (!m_jobs->Idle()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_jobs->Wait();
}

void CkestrelDlg::CloseForSignal()
{
    m_jobs->Stop();
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        bool open = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == this || !w->isVisible() || w->windowModality() == Qt::NonModal) continue;
            open = true;
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            else
                w->close();
        }
        // A box's own event loop returns only after this call: close once none is left running.
        if (open || QApplication::activeModalWidget() != nullptr) return;
        poll->stop();
        poll->deleteLater();
        close();
    });
    poll->start(10);
}

void CkestrelDlg::closeEvent(QCloseEvent* event)
{
    // The running conversion ends at its next record and its MP4 gets its trailer.
    StopJobs();
    QDialog::closeEvent(event);
}

bool CkestrelDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The edits take drops of text themselves, read-only or not: the window decides for them.
    const QEvent::Type type = event->type();
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) && watched->isWidgetType()) {
        HandleDrag(static_cast<QWidget*>(watched), event);
        return true;
    }
    if (event->type() == QEvent::ContextMenu && qobject_cast<QLineEdit*>(watched)) {
        QMenu* menu = CreateContextMenu(static_cast<QWidget*>(watched)).release();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & Qt::AltModifier);
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape)) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CkestrelDlg::keyPressEvent(QKeyEvent* event)
{
    // Never let QDialog turn Enter or Escape into accept or reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::unique_ptr<QMenu> CkestrelDlg::CreateContextMenu(QWidget* target)
{
    auto* edit = qobject_cast<QLineEdit*>(target);
    std::unique_ptr<QMenu> menu(edit ? edit->createStandardContextMenu() : new QMenu(this));
    if (!m_strAboutMenu.isEmpty()) {
        menu->addSeparator();
        QAction* about = menu->addAction(QStringLiteral("版本信息"));
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    }
    return menu;
}

void CkestrelDlg::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu = CreateContextMenu();
    if (menu->actions().isEmpty()) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu.release()->popup(event->globalPos());
}

void CkestrelDlg::OnSysCommand(int nID)
{
    if ((nID & 0xFFF0) == kAboutCommand && m_showAbout) m_showAbout(this);
}

void CkestrelDlg::SetRecording(const QString& path) { m_editFile->setText(path); }
void CkestrelDlg::SetFolder(const QString& path) { m_editFolder->setText(path); }

void CkestrelDlg::OnBnClickedBrowseFile()
{
    if (std::optional<QString> path = m_pDialogs->ChooseRecording(this)) m_editFile->setText(*path);
}

void CkestrelDlg::BrowseFolderInto(QLineEdit* edit)
{
    std::optional<QString> path = m_pDialogs->ChooseFolder(this, QStringLiteral("请选择目录："));
    if (path && !path->isEmpty())
        edit->setText(*path);
    else
        m_pDialogs->Message(this, QStringLiteral("无效的目录，请重新选择"), QStringLiteral("存储路径选择"));
}

QLineEdit* CkestrelDlg::DropField(const QPoint& at, const QMimeData* mime, QString* path) const
{
    if (mime == nullptr || !mime->hasUrls() || mime->urls().isEmpty() || !mime->urls().constFirst().isLocalFile())
        return nullptr;
    const QFileInfo info(mime->urls().constFirst().toLocalFile());
    // The separator between the two halves.
    const QWidget* middle = findChild<QWidget*>(QStringLiteral("static9"));
    const bool upper = at.y() < middle->mapTo(this, QPoint(0, 0)).y();
    QLineEdit* field = nullptr;
    if (upper && IsRecordingFile(info)) field = m_editFile;
    if (!upper && info.isDir()) field = m_editFolder;
    if (field != nullptr && path != nullptr) *path = QDir::toNativeSeparators(info.absoluteFilePath());
    return field;
}

void CkestrelDlg::HandleDrag(QWidget* target, QEvent* event)
{
    auto* drag = static_cast<QDropEvent*>(event);
    QString path;
    QLineEdit* field = DropField(target->mapTo(this, drag->position().toPoint()), drag->mimeData(), &path);
    // Copied or linked, never moved: the recording stays where it is.
    const Qt::DropActions offered = drag->possibleActions();
    const Qt::DropAction action = offered & Qt::CopyAction ? Qt::CopyAction : offered & Qt::LinkAction ? Qt::LinkAction : Qt::IgnoreAction;
    if (field == nullptr || action == Qt::IgnoreAction) {
        drag->ignore();
        return;
    }
    drag->setDropAction(action);
    drag->accept();
    if (event->type() == QEvent::Drop) field->setText(path);
}

void CkestrelDlg::OnBnClickedBrowseFolder() { BrowseFolderInto(m_editFolder); }
void CkestrelDlg::OnBnClickedBrowseFileOutput() { BrowseFolderInto(m_editFileOutput); }
void CkestrelDlg::OnBnClickedBrowseFolderOutput() { BrowseFolderInto(m_editFolderOutput); }
void CkestrelDlg::OnBnClickedConvertFile() { m_jobs->OnBnClickedConvertFile(); }
void CkestrelDlg::OnBnClickedConvertFolder() { m_jobs->OnBnClickedConvertFolder(); }

void CkestrelDlg::OnWindowThread(const std::function<void()>& fn)
{
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

std::string CkestrelDlg::InputPath(kestrel::JobMode mode)
{
    std::string text;
    OnWindowThread([&] { text = (mode == kestrel::JobMode::Single ? m_editFile : m_editFolder)->text().toStdString(); });
    return text;
}

std::string CkestrelDlg::OutputFolder(kestrel::JobMode mode)
{
    std::string text;
    OnWindowThread(
        [&] { text = (mode == kestrel::JobMode::Single ? m_editFileOutput : m_editFolderOutput)->text().toStdString(); });
    return text;
}

void CkestrelDlg::EnableConvertButtons(bool enable)
{
    OnWindowThread([&] {
        m_btnConvertFile->setEnabled(enable);
        m_btnConvertFolder->setEnabled(enable);
        if (enable) {
            m_barFile->hide();
            m_barFolder->hide();
        }
    });
}

void CkestrelDlg::ShowMessage(const std::string& text, const std::string& caption)
{
    OnWindowThread([&] { m_pDialogs->Message(this, FromStd(text), FromStd(caption)); });
}

void CkestrelDlg::SetStatusText(int mode, const std::string& text)
{
    if (m_job.CoreStatus(text)) ShowStatus(mode, text);
}

void CkestrelDlg::ShowStatus(int mode, const std::string& text, bool wait)
{
    const auto show = [this, mode, text = FromStd(text), full = FromStd(m_job.FullText(text))] {
        (mode == 0 ? m_stFileStatus : m_stFolderStatus)->SetStatus(text, full);
        (mode == 0 ? m_barFile : m_barFolder)->setVisible(true);
    };
    if (wait)
        OnWindowThread(show);
    else
        QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void CkestrelDlg::OnProgress(uint64_t bytesRead, uint64_t totalBytes)
{
    // A queued call to a window that is gone is dropped.
    if (!m_job.Progress(bytesRead, totalBytes)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_job.BarsDrawn();
            UpdateBars();
        },
        Qt::QueuedConnection);
}

void CkestrelDlg::UpdateBars()
{
    const kestrel::JobView::Bars bars = m_job.CurrentBars();
    if (bars.mode == 0) {
        m_barFile->setValue(bars.filePercent);
        return;
    }
    m_barFolder->setValue(bars.folderPermille);
    // As the command line writes sizes.
    const auto size = [](uint64_t bytes) {
        const double b = static_cast<double>(bytes);
        if (b >= 1e9) return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 1);
        if (b >= 1e6) return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
        return QStringLiteral("%1 kB").arg(b / 1e3, 0, 'f', 0);
    };
    m_barFolder->setFormat(
        QStringLiteral("%1/%2  %3 / %4  %p%").arg(bars.filesDone).arg(bars.files).arg(size(bars.done), size(bars.total)));
}

void CkestrelDlg::OnFolderSearched(const std::string& folder, const std::vector<std::string>& entries,
                                   const std::error_code& error)
{
    const std::string text = m_job.FolderSearched(folder, entries, error);
    if (!text.empty()) ShowStatus(1, text);
}

void CkestrelDlg::OnFolderDone(bool stopped)
{
    const kestrel::JobView::FolderEnd end = m_job.FolderDone(stopped);
    if (!end.status.empty()) ShowStatus(1, end.status);
    if (!end.report) return;
    const kestrel::TallyReport& report = *end.report;
    OnWindowThread(
        [&] { m_pDialogs->Report(this, FromStd(report.heading), FromStd(report.details), FromStd(kestrel::JOB_CAPTION)); });
}

void CkestrelDlg::OnFolderEntry(size_t index, size_t count)
{
    m_job.FolderEntry(index, count);
    // Queued, not waited for: with many short recordings each wait for the window's thread costs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_barFolder->setTextVisible(true);
            UpdateBars();
        },
        Qt::QueuedConnection);
}

void CkestrelDlg::OnConversionStart(kestrel::JobMode mode, const std::string& inputPath,
                                    const kestrel::RecordingNames& names)
{
    const size_t later = m_job.ConversionStart(mode, inputPath, names);
    if (m_runningWatch) m_runningWatch(inputPath, names.outputPath, later);
    // What an earlier conversion said does not stay on screen while this one begins. Queued: the
    // core's own text comes after it, in order, through the same queue.
    ShowStatus(m_job.Mode(), "状态：", false);
}

void CkestrelDlg::OnOutcome(const kestrel::ConversionOutcome& outcome)
{
    if (m_runningWatch) m_runningWatch(std::string(), std::string(), 0);
    const std::string text = m_job.Outcome(outcome);
    if (!text.empty()) ShowStatus(m_job.Mode(), text);
}

void CkestrelDlg::Trace(const std::string& line)
{
    qCDebug(lcTrace, "%s", line.c_str());
}

bool CkestrelDlg::TraceEnabled() const { return lcTrace().isDebugEnabled(); }
