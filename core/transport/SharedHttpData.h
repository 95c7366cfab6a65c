#pragma once

// The body of an HTTP request, bytes or a multipart form, which travels with the request through
// resends and redirects. Copies share the same buffer and multipart object.

#include <QBuffer>
#include <QByteArray>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QMetaType>

#include <memory>

class SharedHttpData {
public:
    // No body.
    SharedHttpData() = default;

    // A copy of the bytes in a read-only buffer; no buffer for an empty body. The content type is
    // carried along; what goes on the wire is the request's own Content-Type header.
    SharedHttpData(const QByteArray& body, const QByteArray& type)
        : contentType(type)
    {
        if (body.isEmpty())
            return;
        bodyBuffer = std::make_shared<QBuffer>();
        bodyBuffer->setData(body);
        bodyBuffer->open(QIODevice::ReadOnly);
    }

    // Takes ownership of the multipart body (which must have no parent).
    explicit SharedHttpData(QHttpMultiPart* body)
        : multiPart(body)
    {
    }

    std::shared_ptr<QBuffer> bodyBuffer;
    QByteArray contentType;
    std::shared_ptr<QHttpMultiPart> multiPart;
};

Q_DECLARE_METATYPE(SharedHttpData)
