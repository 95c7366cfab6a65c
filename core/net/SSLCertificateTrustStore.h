#pragma once

// The trust-store folder: administrators make the daemon trust further CAs by dropping
// certificate files (PEM or DER) into it. The CA certificates found there are merged into the
// process default TLS configuration, which every later TLS link and HTTP request starts from;
// a certificate whose file disappears is taken out again.
//
// Every file becomes a trust anchor for all links, so only regular files owned by root (or by the
// process's own user) that neither group nor others may write are read; the rest are skipped with
// a WARN line. A missing folder is made 0755.

#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

class QFileSystemWatcher;

class SSLCertificateTrustStore : public QObject {
    Q_OBJECT
public:
    // Files larger than this are no certificate files.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    SSLCertificateTrustStore(QObject* parent, const QString& path);

    // The CA certificates read from the folder at the last update, as a copy for any thread;
    // empty while no store has read its folder.
    static QList<QSslCertificate> folderCertificates();

public slots:
    void update();

signals:
    // The configuration that was just made the process default.
    void updated(const QSslConfiguration& configuration);

private:
    // Every certificate of the folder's acceptable files.
    QList<QSslCertificate> readFolder() const;

    QString m_path;
    QSet<QSslCertificate> m_current;
    QFileSystemWatcher* m_watcher;
};
