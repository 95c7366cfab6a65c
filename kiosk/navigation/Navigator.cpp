#include "kiosk/navigation/Navigator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace kiosk {

namespace {

// Dark backdrop of a dialog: black at 54 %.
const QColor kStandardBackdrop(0, 0, 0, 138);
// Space kept free around a dialog.
constexpr int kDialogMargin = 24;

// Covers the navigator under a dialog and holds the dialog centred.
class DialogBarrier : public QWidget {
public:
    DialogBarrier(Navigator* navigator, QWidget* dialog, DialogOptions options)
        : QWidget(navigator)
        , m_navigator(navigator)
        , m_dialog(dialog)
        , m_options(options)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        dialog->setParent(this);
    }

    void layoutDialog()
    {
        if (!m_dialog)
            return;
        const QSize room = size() - QSize(2 * kDialogMargin, 2 * kDialogMargin);
        QSize wanted = m_dialog->sizeHint().expandedTo(m_dialog->minimumSizeHint());
        if (!wanted.isValid())
            wanted = m_dialog->size();
        wanted = wanted.boundedTo(room).expandedTo(QSize(1, 1));
        if (m_dialog->hasHeightForWidth())
            wanted.setHeight(std::min(room.height(), m_dialog->heightForWidth(wanted.width())));
        if (const std::optional<QPoint>& inset = m_options.topRightInset) {
            const QPoint topLeft(std::max(0, width() - inset->x() - wanted.width()), inset->y());
            m_dialog->setGeometry(QRect(topLeft, wanted));
            return;
        }
        m_dialog->setGeometry(QRect(QPoint((width() - wanted.width()) / 2, (height() - wanted.height()) / 2), wanted));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_options.backdrop == Backdrop::standard) {
            QPainter painter(this);
            painter.fillRect(rect(), kStandardBackdrop);
        }
    }
    void resizeEvent(QResizeEvent*) override { layoutDialog(); }
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (m_options.barrierDismissible && m_dialog && !m_dialog->geometry().contains(event->position().toPoint()))
            m_navigator->removeRoute(m_dialog);
    }

private:
    Navigator* m_navigator;
    QPointer<QWidget> m_dialog;
    DialogOptions m_options;
};

} // namespace

Navigator::Navigator(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Navigator"));
}

Navigator::~Navigator() = default;

void Navigator::push(QWidget* page, const QString& name)
{
    page->setParent(this);
    place(Route { page, name, false, {}, page });
}

void Navigator::pushDialog(QWidget* dialog, const QString& name, DialogOptions options)
{
    auto* barrier = new DialogBarrier(this, dialog, options);
    place(Route { dialog, name, true, options, barrier });
}

void Navigator::place(Route route)
{
    m_routes.append(route);
    route.holder->setGeometry(rect());
    if (auto* barrier = dynamic_cast<DialogBarrier*>(route.holder.data()))
        barrier->layoutDialog();
    route.holder->raise();
    updateVisibility();
    route.page->show();
    if (route.dialog)
        route.page->setFocus();
    emit pushed(route.page, route.name);
}

bool Navigator::pop()
{
    if (!canPop())
        return false;
    closeAt(m_routes.size() - 1);
    return true;
}

bool Navigator::removeRoute(QWidget* page)
{
    for (qsizetype index = m_routes.size() - 1; index > 0; --index) {
        if (m_routes.at(index).page == page) {
            closeAt(index);
            return true;
        }
    }
    return false;
}

void Navigator::closeAt(qsizetype index)
{
    const Route route = m_routes.takeAt(index);
    if (route.page)
        route.page->setProperty(kClosedRouteProperty, true);
    if (route.holder) {
        route.holder->hide();
        route.holder->deleteLater();
    }
    updateVisibility();
    QWidget* top = currentPage();
    emit popped(route.page, route.name, top);
    if (m_observer)
        m_observer->notifyPopped(route.page, route.name, top);
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const Route& route : m_routes)
        names.append(route.name);
    return names;
}

QString Navigator::currentRouteName() const
{
    return m_routes.isEmpty() ? QString() : m_routes.constLast().name;
}

QWidget* Navigator::currentPage() const
{
    return m_routes.isEmpty() ? nullptr : m_routes.constLast().page.data();
}

QWidget* Navigator::pageNamed(const QString& name) const
{
    for (qsizetype index = m_routes.size() - 1; index >= 0; --index) {
        if (m_routes.at(index).name == name)
            return m_routes.at(index).page;
    }
    return nullptr;
}

bool Navigator::contains(const QWidget* page) const
{
    return std::any_of(m_routes.cbegin(), m_routes.cend(), [page](const Route& route) { return route.page == page; });
}

bool Navigator::isDialog(const QWidget* page) const
{
    return std::any_of(m_routes.cbegin(), m_routes.cend(),
                       [page](const Route& route) { return route.page == page && route.dialog; });
}

Backdrop Navigator::backdropOf(const QWidget* page) const
{
    for (const Route& route : m_routes) {
        if (route.page == page && route.dialog)
            return route.options.backdrop;
    }
    return Backdrop::standard;
}

Navigator* Navigator::of(const QWidget* widget)
{
    for (QWidget* parent = widget ? widget->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(parent))
            return navigator;
    }
    return nullptr;
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (const Route& route : std::as_const(m_routes)) {
        if (route.holder)
            route.holder->setGeometry(rect());
    }
}

void Navigator::updateVisibility()
{
    // Everything from the top full page up is shown; what lies under it is hidden.
    qsizetype firstShown = 0;
    for (qsizetype index = m_routes.size() - 1; index >= 0; --index) {
        if (!m_routes.at(index).dialog) {
            firstShown = index;
            break;
        }
    }
    for (qsizetype index = 0; index < m_routes.size(); ++index) {
        if (QWidget* holder = m_routes.at(index).holder)
            holder->setVisible(index >= firstShown);
    }
}

NavigatorKey& navigatorKey()
{
    static NavigatorKey key;
    return key;
}

RouteObserver& routeObserver()
{
    static auto* observer = new RouteObserver();
    return *observer;
}

QString getCurrentRoute()
{
    const Navigator* navigator = navigatorKey().currentState();
    return navigator ? navigator->currentRouteName() : QString();
}

void redirectToHomeScreen()
{
    Navigator* navigator = navigatorKey().currentState();
    if (!navigator)
        return;
    while (navigator->canPop() && navigator->currentRouteName() != kLockedDeviceModalRoute)
        navigator->pop();
}

} // namespace kiosk
