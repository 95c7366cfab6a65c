#pragma once

// The invitations button of the catalogue's top bar and the dialog it opens. Both read the app's
// invitation store (VppInvites in the service registry) and redraw when it changes.

#include "kiosk/models/InformationModels.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace kiosk {

// The dialog's page name.
inline const QString kVppUserDialogRoute = QStringLiteral("vppUserDialogRoute");

// A pending invitation: the organisation and a "Join" badge; a tap opens the invitation's web
// page (http and https only) and leaves the dialog open.
class DesktopVppUserItem : public QWidget {
public:
    DesktopVppUserItem(const VppOrganization& organization, QWidget* parent);
    const VppOrganization& organization() const { return m_organization; }
    // What a tap does.
    void activate();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    VppOrganization m_organization;
};

// A retired membership: the organisation and "Retired" in red; a tap does nothing.
class DesktopVppUserItemRetired : public QWidget {
public:
    DesktopVppUserItemRetired(const VppOrganization& organization, QWidget* parent);
    const VppOrganization& organization() const { return m_organization; }

private:
    VppOrganization m_organization;
};

// No invitation and no retired membership.
class DesktopVppUserDialogEmpty : public QWidget {
public:
    explicit DesktopVppUserDialogEmpty(QWidget* parent);
};

class DesktopVppUserDialog : public QFrame {
public:
    explicit DesktopVppUserDialog(QWidget* parent = nullptr);
    ~DesktopVppUserDialog() override;

    QSize sizeHint() const override { return QSize(390, 360); }

    bool showsEmpty() const { return m_empty != nullptr; }
    const QList<DesktopVppUserItem*>& items() const { return m_items; }
    const QList<DesktopVppUserItemRetired*>& retiredItems() const { return m_retired; }
    // Takes the dialog off its page stack.
    void close();

private:
    void rebuild();

    std::shared_ptr<VppInvites> m_store;
    int m_listener = 0;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_content = nullptr;
    DesktopVppUserDialogEmpty* m_empty = nullptr;
    QList<DesktopVppUserItem*> m_items;
    QList<DesktopVppUserItemRetired*> m_retired;
};

// 40 x 40, bordered, with a red dot while an invitation is pending; a tap opens the dialog below
// the top bar at the window's right edge, closed by a tap outside it.
class VppUserDialogButton : public QWidget {
public:
    explicit VppUserDialogButton(QWidget* parent = nullptr);
    ~VppUserDialogButton() override;

    QSize sizeHint() const override { return QSize(40, 40); }
    bool showsDot() const;
    // What a tap does; the dialog, or null without a page stack.
    DesktopVppUserDialog* openDialog();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<VppInvites> m_store;
    int m_listener = 0;
};

} // namespace kiosk
