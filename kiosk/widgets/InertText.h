#pragma once

// Rich text from the server, made into a document without reaching outside it: every resource
// it names (image, style sheet, any other file or address) is answered with nothing, so no file
// is opened and nothing is fetched.

#include <QString>
#include <QTextDocument>
#include <QVariant>

namespace kiosk {

// What a resource of the type is answered with: an empty picture for an image, empty text for
// anything else.
QVariant inertResource(int type);

class InertTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// The HTML without its <link> and <meta> tags: Qt's reader keeps whatever follows an unclosed
// one inside it, and the text there would be lost.
QString withoutLinkAndMetaTags(const QString& html);

// The text of the HTML's body, its resources left unread.
QString plainTextOfHtml(const QString& html);

} // namespace kiosk
