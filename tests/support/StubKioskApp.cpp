// A stand-in for App, loaded by the kiosk shell in tests (BV_KIOSK_APP_LIBRARY). It appends one
// JSON line per event to the file BV_STUB_APP_RECORD names, each with the process id:
//   {"event":"entry","arguments":[...]}                 the entry point ran
//   {"event":"running","visible":false}                  the event loop runs (window state)
//   {"event":"answer","method":m,"argument":a,"result":r,"null":b,"notImplemented":b}
//                                                        one call of the shell's methods
//   {"event":"call","method":m,"visible":b}              the shell called this method
//   {"event":"shown","visible":b,"active":b}             after "showMainWindow" showed the window
// At start it calls the shell's methods listed in the JSON file BV_STUB_APP_CALLS
// ([{"method":m,"argument":a}], the argument left out for none). On "showMainWindow" it shows,
// raises and activates the window, and writes its picture to BV_STUB_APP_SCREENSHOT when set;
// with BV_STUB_APP_CLOSE_AFTER_SHOW set it then closes the window ({"event":"closed"}).

#include "kiosk/AppHost.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

namespace {

void record(QJsonObject event)
{
    const QByteArray path = qgetenv("BV_STUB_APP_RECORD");
    if (path.isEmpty())
        return;
    event.insert(QStringLiteral("pid"), qint64(getpid()));
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write per line, so that lines of several processes do not mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

QJsonValue toJson(const QVariant& value)
{
    return kiosk::isNotImplemented(value) ? QJsonValue(QStringLiteral("<not implemented>")) : QJsonValue::fromVariant(value);
}

class StubChannel : public QObject, public kiosk::NativeChannel {
public:
    StubChannel(kiosk::KioskHost* host, QWidget* root)
        : QObject(root)
        , m_host(host)
        , m_root(root)
    {
        m_host->setAppChannel(this);
    }
    ~StubChannel() override { m_host->setAppChannel(nullptr); }

    QVariant invokeMethod(const QString& method, const QVariant&) override
    {
        QWidget* window = m_root ? m_root->window() : nullptr;
        record({ { "event", "call" }, { "method", method }, { "visible", window && window->isVisible() } });
        if (method == QLatin1String("showMainWindow") && window) {
            window->show();
            window->raise();
            window->activateWindow();
            const QString screenshot = qEnvironmentVariable("BV_STUB_APP_SCREENSHOT");
            if (!screenshot.isEmpty())
                window->grab().save(screenshot, "PNG");
            record({ { "event", "shown" }, { "visible", window->isVisible() }, { "active", window->isActiveWindow() } });
            if (!qEnvironmentVariableIsEmpty("BV_STUB_APP_CLOSE_AFTER_SHOW")) {
                QTimer::singleShot(0, window, [window]() {
                    window->close();
                    record({ { "event", "closed" }, { "visible", window->isVisible() } });
                });
            }
        }
        return QVariant();
    }

    void callShell()
    {
        QFile file(qEnvironmentVariable("BV_STUB_APP_CALLS"));
        if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array()) {
            const QJsonObject call = entry.toObject();
            const QString method = call.value(QStringLiteral("method")).toString();
            const QJsonValue argument = call.value(QStringLiteral("argument"));
            const QVariant answer = m_host->invokeMethod(method, argument.isUndefined() ? QVariant() : argument.toVariant());
            record({ { "event", "answer" }, { "method", method }, { "argument", argument }, { "result", toJson(answer) },
                     { "null", !answer.isValid() }, { "notImplemented", kiosk::isNotImplemented(answer) } });
        }
    }

private:
    kiosk::KioskHost* m_host;
    QPointer<QWidget> m_root;
};

} // namespace

extern "C" __attribute__((visibility("default"))) QWidget* bvKioskAppMain(kiosk::KioskHost* host)
{
    record({ { "event", "entry" }, { "arguments", QJsonArray::fromStringList(host->arguments()) } });
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("StubKioskApp"));
    root->setStyleSheet(QStringLiteral("background: #2a6fdb;"));
    auto* channel = new StubChannel(host, root);
    QTimer::singleShot(0, root, [root, channel]() {
        record({ { "event", "running" }, { "visible", root->window()->isVisible() } });
        channel->callShell();
    });
    return root;
}
