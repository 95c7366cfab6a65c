#include "kiosk/details/DescriptionText.h"

#include "kiosk/widgets/InertText.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace kiosk {

QString replaceEmptyLines(const QString& html)
{
    QString result = html;
    return result.replace(QStringLiteral("<br />"), QStringLiteral("&nbsp;"));
}

QString removeFontFamily(const QString& html)
{
    static const QRegularExpression fontFamily(QStringLiteral("font-family:(.*?);"));
    QString result = html;
    return result.remove(fontFamily);
}

QString formatHtml(const QString& html)
{
    return removeFontFamily(replaceEmptyLines(html));
}

QString descriptionTextMeasure(const QString& description)
{
    static const QRegularExpression tagOrEntity(
        QStringLiteral("<[^>]*>|&(?:#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);"));
    QString measured = description;
    return measured.replace(tagOrEntity, QStringLiteral(" "));
}

bool isLongDescription(const QString& description)
{
    return descriptionTextMeasure(description).size() > kLongDescriptionLength;
}

bool isHtmlDescription(const QString& description)
{
    return descriptionTextMeasure(description).size() != description.size();
}

bool isOpenableDescriptionLink(const QString& address)
{
    static const QRegularExpression webAddress(
        QStringLiteral("^https?:\\/\\/(?:www\\.)?[-a-zA-Z0-9@:%._\\+~#=]{1,256}\\.[a-zA-Z0-9()]{1,6}\\b"
                       "(?:[-a-zA-Z0-9()@:%_\\+.~#?&\\/=]*)$"));
    return webAddress.match(address).hasMatch();
}

namespace {

const QString kDescriptionStyle = QStringLiteral("* { font-size: 16px; line-height: 150%; }");

} // namespace

DescriptionBrowser::DescriptionBrowser(QWidget* parent)
    : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("DescriptionBrowser"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    document()->setDefaultStyleSheet(kDescriptionStyle);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this]() { fitHeight(); });
}

void DescriptionBrowser::setDescriptionHtml(const QString& html)
{
    setHtml(withoutLinkAndMetaTags(html));
    fitHeight();
}

void DescriptionBrowser::setDescriptionPlainText(const QString& text)
{
    setPlainText(text);
    QFont font = this->font();
    font.setPixelSize(16);
    document()->setDefaultFont(font);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    fitHeight();
}

QVariant DescriptionBrowser::loadResource(int type, const QUrl&)
{
    return inertResource(type);
}

void DescriptionBrowser::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void DescriptionBrowser::fitHeight()
{
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height()));
    if (height != this->height() || minimumHeight() != maximumHeight())
        setFixedHeight(height);
}

} // namespace kiosk
