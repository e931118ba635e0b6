// Stands in for the user inside the real kestrel program: a Qt input plugin (loaded with
// QT_QPA_GENERIC_PLUGINS=kestreldriver) that clicks a button once the window is up, prints every
// text its status lines show on stdout, and can freeze the process mid-conversion with SIGSTOP so
// that a test sends its signals at a known moment.
//   KESTREL_DRIVER_CLICK      object name of the button to click (e.g. 1001)
//   KESTREL_DRIVER_STOP_AT    freeze once a progress bar reaches this percentage
//   KESTREL_DRIVER_CLOSE      "1": close the window once the job has ended
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtGui/qgenericplugin.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

class WindowDriver : public QObject {
public:
    WindowDriver()
    {
        m_click = qEnvironmentVariable("KESTREL_DRIVER_CLICK");
        m_stopAt = qEnvironmentVariableIsSet("KESTREL_DRIVER_STOP_AT") ? qEnvironmentVariableIntValue("KESTREL_DRIVER_STOP_AT") : -1;
        m_close = qEnvironmentVariableIntValue("KESTREL_DRIVER_CLOSE") == 1;
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { Poll(); });
        timer->start(20);
    }

private:
    QWidget* Window() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QPushButton*>(QStringLiteral("1001"))) return w;
        return nullptr;
    }

    void Print(const QString& line)
    {
        std::fputs(qPrintable(line + u'\n'), stdout);
        std::fflush(stdout);
    }

    void Poll()
    {
        QWidget* window = Window();
        if (!window) return;
        for (const char* id : {"1008", "1009"}) {
            auto* label = window->findChild<QLabel*>(QString::fromLatin1(id));
            QString& last = m_status[id[3] - '8'];
            if (label && label->text() != last) {
                last = label->text();
                Print(QStringLiteral("%1: %2").arg(QLatin1String(id), last));
            }
        }
        auto* button = window->findChild<QPushButton*>(m_click);
        if (!m_clicked && button && button->isEnabled()) {
            m_clicked = true;
            Print(QStringLiteral("click %1").arg(m_click));
            button->click();
            return;
        }
        if (m_stopAt >= 0 && !m_frozen) {
            for (auto* bar : window->findChildren<QProgressBar*>())
                if (bar->isVisible() && bar->value() >= m_stopAt) {
                    m_frozen = true;
                    Print(QStringLiteral("frozen at %1%").arg(bar->value()));
                    kill(getpid(), SIGSTOP);
                    return;
                }
        }
        if (m_close && m_clicked && button && button->isEnabled() && !m_closing) {
            m_closing = true;
            Print(QStringLiteral("idle"));
            window->close();
        }
    }

    QString m_click;
    int m_stopAt = -1;
    bool m_close = false;
    bool m_clicked = false;
    bool m_frozen = false;
    bool m_closing = false;
    QString m_status[2];
};

}  // namespace

class WindowDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        return key.toLower() == QStringLiteral("kestreldriver") ? new WindowDriver : nullptr;
    }
};

#include "window_driver.moc"
