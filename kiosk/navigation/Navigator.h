#pragma once

// The kiosk window's page stack. Pages are widgets with a name; the first page is the home page
// and never leaves. A dialog is a page too: its widget sits centred over a backdrop that covers
// every page below it, dark by default or transparent, and a tap on the backdrop closes it when
// the dialog allows that. Only the top full page and the dialogs above it are shown.
//
// The process-wide utilities reach the stack through navigatorKey(); routeObserver() tells
// pages that a page above them was closed.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace kiosk {

enum class Backdrop {
    standard,
    transparent,
};

struct DialogOptions {
    Backdrop backdrop = Backdrop::standard;
    // A tap on the backdrop closes the dialog.
    bool barrierDismissible = true;
    // Placed this far from the stack's right edge (x) and top edge (y) rather than centred.
    std::optional<QPoint> topRightInset {};
};

// The name of the home page, the first of the stack.
inline const QString kHomeRouteName = QStringLiteral("/");
inline const QString kLockedDeviceModalRoute = QStringLiteral("lockedDeviceModalRoute");
inline const QString kMissingDeviceModalRoute = QStringLiteral("missingDeviceModalRoute");
// Set (true) on a page's widget when it leaves the stack, before it is deleted.
inline constexpr char kClosedRouteProperty[] = "kioskRouteClosed";

class RouteObserver;

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Puts a full page on top; the stack takes the widget. The first page pushed is the home page.
    void push(QWidget* page, const QString& name);
    // Puts a dialog on top.
    void pushDialog(QWidget* dialog, const QString& name, DialogOptions options = {});
    // Closes the top page unless it is the home page; false when nothing was closed. The widget is
    // hidden at once and deleted once the event loop runs.
    bool pop();
    // Closes the page wherever it is in the stack (a dialog that closes itself under another one);
    // false when it is not in the stack or is the home page.
    bool removeRoute(QWidget* page);

    bool canPop() const { return m_routes.size() > 1; }
    int depth() const { return int(m_routes.size()); }
    // The names from the bottom up.
    QStringList routeNames() const;
    // The top page's name; empty when there is none.
    QString currentRouteName() const;
    QWidget* currentPage() const;
    // The topmost page of the name; null when none has it.
    QWidget* pageNamed(const QString& name) const;
    bool contains(const QWidget* page) const;
    bool isDialog(const QWidget* page) const;
    // The backdrop of a dialog in the stack (standard for anything else).
    Backdrop backdropOf(const QWidget* page) const;

    // The observer told of every page closed; none by default.
    void setRouteObserver(RouteObserver* observer) { m_observer = observer; }

    // The stack that holds the widget: the nearest Navigator above it.
    static Navigator* of(const QWidget* widget);

signals:
    void pushed(QWidget* page, const QString& name);
    // The page closed, and the one now on top.
    void popped(QWidget* page, const QString& name, QWidget* top);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Route {
        QPointer<QWidget> page;
        QString name;
        bool dialog = false;
        DialogOptions options;
        // What sits in the navigator: the page itself, or the dialog's backdrop.
        QPointer<QWidget> holder;
    };

    void place(Route route);
    void closeAt(qsizetype index);
    void updateVisibility();

    QList<Route> m_routes;
    QPointer<RouteObserver> m_observer;
};

// Tells its subscribers of every page closed in the navigator it is installed on.
class RouteObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyPopped(QWidget* page, const QString& name, QWidget* top) { emit didPop(page, name, top); }

signals:
    // A page closed; top is the page under it that is now on top.
    void didPop(QWidget* page, const QString& name, QWidget* top);
};

// The one way from anywhere to the app's page stack.
class NavigatorKey {
public:
    Navigator* currentState() const { return m_navigator.data(); }
    void attach(Navigator* navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

NavigatorKey& navigatorKey();
RouteObserver& routeObserver();

// The top page's name; empty before the stack exists.
QString getCurrentRoute();
// Closes pages from the top until the top is the home page or "lockedDeviceModalRoute"; does
// nothing before the stack exists.
void redirectToHomeScreen();

} // namespace kiosk
