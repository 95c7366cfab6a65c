#include "gui/BackgroundWindow.h"

#include "gui/NativeWindowTools.h"

#include "core/foundation/BVSingleton.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

BackgroundWindow::BackgroundWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint)
{
    setPalette(QPalette(Qt::black));
    setWindowOpacity(kOpacity);
}

BackgroundWindow::~BackgroundWindow()
{
    BVNativeWindowTools::NativeWindowOps::current().setPresentationOptions(0);
}

void BackgroundWindow::showFullScreen()
{
    using BVNativeWindowTools::NativeWindowOps;
    NativeWindowOps& ops = NativeWindowOps::current();
    ops.terminateApplications(QLatin1String(BVNativeWindowTools::kFileManagerBundleIdentifier));
    show();
    makeMacWindowRunAtLogin(this);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.isEmpty())
        setFixedSize(screens.first()->size());
    // At the origin of the screen it is on.
    if (QScreen* own = screen())
        move(own->geometry().topLeft());
    ops.setPresentationOptions(ops.presentationOptions() | BVNativeWindowTools::kCoverPresentationOptions);
    QScreen* own = screen();
    for (QScreen* other : screens) {
        if (other == own)
            continue;
        auto* cover = new BackgroundWindow(nullptr);
        connect(this, &QObject::destroyed, cover, &QObject::deleteLater);
        // Screens of separate X screens share no coordinates: the window is placed on its
        // screen before it is shown.
        cover->setScreen(other);
        cover->show();
        makeMacWindowRunAtLogin(cover);
        cover->setGeometry(other->geometry());
    }
}

void BackgroundWindow::makeMacWindowRunAtLogin(QWidget* window)
{
    using BVNativeWindowTools::NativeWindowOps;
    NativeWindowOps& ops = NativeWindowOps::current();
    if (isUnitTesting() || !ops.hasNativeWindow(window))
        return;
    ops.setCanBecomeVisibleWithoutLogin(window, true);
    ops.setHidesOnDeactivate(window, false);
    ops.orderFrontRegardless(window);
}

void BackgroundWindow::makeMacWindowJoinAllSpaces(QWidget* window)
{
    using BVNativeWindowTools::NativeWindowOps;
    NativeWindowOps& ops = NativeWindowOps::current();
    if (isUnitTesting() || !ops.hasNativeWindow(window))
        return;
    ops.setCollectionBehavior(window, BVNativeWindowTools::kJoinAllSpacesBehavior);
}

void BackgroundWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
