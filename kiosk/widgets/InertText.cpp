#include "kiosk/widgets/InertText.h"

#include <QImage>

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

QString plainTextOfHtml(const QString& html)
{
    InertTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace kiosk
