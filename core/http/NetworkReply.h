#pragma once

// The result of one HTTP exchange, as every caller receives it, waiting or in a slot.

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QMetaType>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QVariant>

#include <memory>

class NetworkReply {
public:
    // A reply for an exchange that never took place or was given up: networkError
    // OperationCanceledError, statusCode -5, the reason as errorString.
    static NetworkReply cancelled(const QString& reason);

    // The HTTP status of the final reply, or the negated network error when it carried none.
    int statusCode = 200;
    // QNetworkReply::NetworkError of the final reply.
    int networkError = 0;
    QString location;
    quint64 contentLength = 0;
    QDateTime lastModified;
    // From the creation of the request to the collection of the final reply.
    qint64 elapsedMs = -1;
    // Receives the body of a 2xx reply while it arrives. The reply of a blocking call holds the
    // caller's device; an asynchronous reply holds none.
    std::shared_ptr<QIODevice> outputDevice;
    // What was still unread when the final reply finished.
    QByteArray body;
    QVariant json;
    // Set only when networkError is not 0.
    QString errorString;
    // The detail text of a JSON error body.
    QString errorDetails;
    // The request of the first send, with the headers the network manager added.
    QNetworkRequest request;
    QSslCertificate peerCertificate;
    QList<QNetworkReply::RawHeaderPair> rawHeaders;
    QList<QNetworkCookie> cookies;
    // Resends after retriable errors.
    int retryCount = 0;

    // errorString, followed by ": " and errorDetails when there are details.
    QString errorMessage() const;
    // The value of the first header with exactly this name (letter case counts); empty if none.
    QByteArray replyHeader(const QByteArray& name) const;
    // Seconds from "Retry-After": 60 when absent or not a number; 1 to 600 as given; any other
    // number gives 600 (with a TRACE line).
    int retryAfter() const;
    // The "details" entry of the JSON object body.
    QString jsonDetails() const;
    bool hasJsonDetails() const;
};

Q_DECLARE_METATYPE(NetworkReply)
