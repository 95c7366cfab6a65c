#pragma once

// An item's description as the details page treats it: the measure that tells long text and
// HTML apart, the clean-up before HTML is rendered, the rule for the links it may open, and the
// browser that renders it without fetching anything.

#include <QString>
#include <QTextBrowser>
#include <QUrl>

namespace kiosk {

// Descriptions are outside input: longer ones are cut to this many characters.
inline constexpr qsizetype kMaxDescriptionLength = 1024 * 1024;
// A description whose text is longer than this is shown short with a read-more button.
inline constexpr qsizetype kLongDescriptionLength = 1000;

// Every "<br />" becomes "&nbsp;".
QString replaceEmptyLines(const QString& html);
// Removes every "font-family:...;" declaration.
QString removeFontFamily(const QString& html);
// replaceEmptyLines, then removeFontFamily.
QString formatHtml(const QString& html);

// The description with every tag and every character entity replaced by one space.
QString descriptionTextMeasure(const QString& description);
// The measured text is longer than kLongDescriptionLength.
bool isLongDescription(const QString& description);
// The measured text differs in length from the description: it holds tags or entities.
bool isHtmlDescription(const QString& description);

// A link of a description opens only when the whole address is an http or https web address.
bool isOpenableDescriptionLink(const QString& address);

// Read-only rich text of Qt's subset (no scripts), every resource refused: no image, style sheet
// or other file is read from the network, the disk or the app's resources. Its height follows its
// text, so it sits in a scrolling page without a scroll bar of its own. Links are only reported.
class DescriptionBrowser : public QTextBrowser {
public:
    explicit DescriptionBrowser(QWidget* parent = nullptr);

    // Every element at 16 px with a line height of 1.5.
    void setDescriptionHtml(const QString& html);
    void setDescriptionPlainText(const QString& text);

    // Every resource is answered with nothing from outside: an empty picture for an image, empty
    // text for anything else.
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

} // namespace kiosk
