#include "kiosk/AppMain.h"

#include "kiosk/log/KioskLog.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace {

// The daemon's default debugLevel, until its settings are read.
constexpr int kDefaultDebugLevel = 10;

// A flag given with two leading dashes or with one, anywhere in the arguments.
bool hasFlag(const QStringList& arguments, const QString& name)
{
    return arguments.contains(QStringLiteral("--") + name) || arguments.contains(QLatin1Char('-') + name);
}

// Shows the main window, restoring it when minimised, in front and with the focus.
void showMainWindow(QWidget* window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

// App's side of the native channel: "showMainWindow" shows the window that holds the root;
// every other method is ignored and answered with no value. Lives as long as the root, and takes
// itself off the host when it goes.
class AppChannel : public QObject, public kiosk::NativeChannel {
public:
    AppChannel(kiosk::KioskHost* host, QWidget* root)
        : QObject(root)
        , m_host(host)
        , m_root(root)
    {
        m_host->setAppChannel(this);
    }
    ~AppChannel() override { m_host->setAppChannel(nullptr); }

    QVariant invokeMethod(const QString& method, const QVariant&) override
    {
        if (method == QLatin1String("showMainWindow") && m_root)
            showMainWindow(m_root->window());
        return QVariant();
    }

private:
    kiosk::KioskHost* m_host;
    QPointer<QWidget> m_root;
};

} // namespace

QWidget* bvKioskAppMain(kiosk::KioskHost* host)
{
    if (!host || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QStringList arguments = host->arguments();
    const bool silent = hasFlag(arguments, QStringLiteral("silent"));
    kiosk::setupLoggingToFile(kDefaultDebugLevel, silent);
    // The log is flushed and closed when the application ends.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, []() { kiosk::quitLogging().waitForFinished(); });

    // The root view; the screens come into it.
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("KioskApp"));
    new AppChannel(host, root);
    return root;
}
