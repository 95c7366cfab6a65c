#include "kiosk/widgets/InertText.h"

#include <QImage>
#include <QRegularExpression>

namespace kiosk {

QVariant inertResource(int type)
{
    if (type == QTextDocument::ImageResource) {
        QImage nothing(1, 1, QImage::Format_ARGB32);
        nothing.fill(Qt::transparent);
        return nothing;
    }
    return QString();
}

QVariant InertTextDocument::loadResource(int type, const QUrl&)
{
    return inertResource(type);
}

QString withoutLinkAndMetaTags(const QString& html)
{
    // A tag left open at the end of the text goes too.
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*(?:link|meta)\\b[^>]*(?:>|$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString result = html;
    return result.remove(tag);
}

QString plainTextOfHtml(const QString& html)
{
    InertTextDocument document;
    document.setHtml(withoutLinkAndMetaTags(html));
    return document.toPlainText();
}

} // namespace kiosk
