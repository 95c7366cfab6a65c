#pragma once

// The boxes of the device-information page: the two information tables, the organisation, the
// boosters and the footer with the privacy-policy link.

#include "kiosk/models/InformationModels.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QVBoxLayout;

namespace kiosk {

class OverflowingText;

// An icon (24 units, primary colour) and a bold title: the head of a box.
class DesktopHeaderWithIcon : public QWidget {
public:
    DesktopHeaderWithIcon(const QString& icon, const QString& title, QWidget* parent);
    QString title() const { return m_title; }

private:
    QString m_title;
};

// A bordered box with 16 units of inner space, its head, and its content below.
class InformationBox : public QWidget {
public:
    InformationBox(const QString& icon, const QString& title, QWidget* parent);
    const DesktopHeaderWithIcon* header() const { return m_header; }

protected:
    QVBoxLayout* contentLayout() const { return m_content; }

private:
    DesktopHeaderWithIcon* m_header;
    QVBoxLayout* m_content;
};

// One group of lines: the first line's label, the values of all lines stacked and, when any line
// has a secondary text, a third column with them (the values then aligned to the right end).
class DesktopInformationTableRow : public QWidget {
public:
    DesktopInformationTableRow(const QList<InformationItem>& group, bool tinted, QWidget* parent);

    QString label() const { return m_label; }
    QStringList values() const { return m_values; }
    // One per line, empty for a line without one; none without the third column.
    QStringList details() const { return m_details; }
    bool hasDetailColumn() const { return m_hasDetailColumn; }
    bool isTinted() const { return m_tinted; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QStringList m_values;
    QStringList m_details;
    bool m_hasDetailColumn = false;
    bool m_tinted;
};

class DesktopInformationTable : public InformationBox {
public:
    DesktopInformationTable(const QString& icon, const QString& title, const QList<InformationItem>& items,
                            QWidget* parent);

    const QList<DesktopInformationTableRow*>& rows() const { return m_rows; }

    // The lines in groups: a line starts a new group unless it continues the one above.
    static QList<QList<InformationItem>> groupsOf(const QList<InformationItem>& items);

private:
    QList<DesktopInformationTableRow*> m_rows;
};

// An icon and an underlined one-line text; a tap opens the address made of the scheme ("tel",
// "mailto") and the text. Shows nothing when the text is empty.
class LinkRowItem : public QWidget {
public:
    LinkRowItem(const QString& icon, const QString& text, const QString& scheme, QWidget* parent);

    const QString& text() const { return m_text; }
    QUrl address() const;
    // What a tap does.
    void activate();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_text;
    QString m_scheme;
};

class DesktopCompanyInformation : public InformationBox {
public:
    DesktopCompanyInformation(const InformationScreenModel& model, QWidget* parent);

    bool showsNoInformation() const { return m_phone == nullptr; }
    // The name line; empty for an empty model.
    QString nameLine() const { return m_nameLine; }
    LinkRowItem* phoneLink() const { return m_phone; }
    LinkRowItem* emailLink() const { return m_email; }

private:
    QString m_nameLine;
    LinkRowItem* m_phone = nullptr;
    LinkRowItem* m_email = nullptr;
};

class DesktopBoosters : public InformationBox {
public:
    DesktopBoosters(const QList<QString>& boosters, QWidget* parent);

    // The numbered lines, or the one not-configured text.
    QStringList lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// The reporting notice and the privacy-policy link.
class DesktopFooter : public QWidget {
public:
    explicit DesktopFooter(QWidget* parent);

    static QString privacyPolicyAddress();
    void openPrivacyPolicy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_link;
};

} // namespace kiosk
