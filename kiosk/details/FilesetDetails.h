#pragma once

// The scrolling body of the details page: the header with icon, title, publisher and reboot
// notice, the install status, the description with its read-more button, and the facts
// (updated, version, size).

#include "kiosk/models/FilesetModels.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kiosk {

class DescriptionBrowser;

// Replaces what a layout holds by the widget (none: empties it); the old widgets are hidden at once
// and deleted once the event loop runs, so one of them may be the sender of the call.
void replaceLayoutContent(QLayout* layout, QWidget* widget);

// A section title.
class Header : public QLabel {
public:
    explicit Header(const QString& title, QWidget* parent = nullptr);
};

// Plain text in at most a number of lines, the last one cut with an ellipsis, at a line height of
// 1.5.
class ClampedText : public QWidget {
public:
    ClampedText(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // The lines shown at the current width; the last ends in an ellipsis when text was cut.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList layoutLines(int width) const;
    int lineHeight() const;

    QString m_text;
    int m_maxLines;
};

// The description in its full or short form. The short form of HTML is the first characters up
// to the maximum length followed by "..."; of plain text, six lines.
class Description : public QWidget {
public:
    struct Options {
        bool isLong = false;
        bool isExpanded = false;
        bool isHtml = false;
        qsizetype maxLength = 1000;
    };

    Description(const QString& text, Options options, QWidget* parent = nullptr);

    bool showsFullForm() const { return m_full; }
    // The rich-text form (HTML in both forms, plain text in the full form); null for the short
    // plain form.
    DescriptionBrowser* browser() const { return m_browser; }
    ClampedText* clampedText() const { return m_clamped; }

private:
    bool m_full;
    DescriptionBrowser* m_browser = nullptr;
    ClampedText* m_clamped = nullptr;
};

// "Read More" while collapsed, "Read Less" while expanded.
class ReadMoreButton : public QPushButton {
public:
    ReadMoreButton(bool isExpanded, QWidget* parent = nullptr);
};

// One fact: icon, bold label and the value on one line.
class FilesetInformationItem : public QWidget {
public:
    FilesetInformationItem(const QString& icon, const QString& label, const QString& value, QWidget* parent = nullptr);
};

struct InformationFact {
    QString icon;
    QString label;
    QString value;
};

// The facts present (updated, version, size), in one row; none: the section is not made.
class FilesetInformation : public QWidget {
public:
    // The facts of the model that have a value, in order; the release date as "d MMM yyyy" in the
    // default locale.
    static QList<InformationFact> itemsOf(const FilesetDetailsModel& model, const QObject* context);

    FilesetInformation(const FilesetDetailsModel& model, QWidget* parent = nullptr);
    const QList<InformationFact>& items() const { return m_items; }

private:
    QList<InformationFact> m_items;
};

class FilesetDetails : public QScrollArea {
public:
    explicit FilesetDetails(FilesetDetailsModel model, QWidget* parent = nullptr);

    const FilesetDetailsModel& model() const { return m_model; }
    bool isExpanded() const { return m_expanded; }
    void _toggleIsExpanded();

    // "Status" when the status section is shown, else empty; and its badges' texts.
    QString statusLabel() const;
    QStringList badges() const { return m_badges; }
    // Null when not shown.
    Description* description() const { return m_description; }
    ReadMoreButton* readMoreButton() const { return m_readMore; }
    FilesetInformation* information() const { return m_information; }

private:
    void buildDescription();

    FilesetDetailsModel m_model;
    bool m_isLong = false;
    bool m_isHtml = false;
    bool m_expanded = false;
    QWidget* m_column = nullptr;
    QLabel* m_statusLabel = nullptr;
    QStringList m_badges;
    QWidget* m_descriptionSection = nullptr;
    Description* m_description = nullptr;
    ReadMoreButton* m_readMore = nullptr;
    FilesetInformation* m_information = nullptr;
};

} // namespace kiosk
