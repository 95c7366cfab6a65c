#pragma once

// The client identity. What exists so far is its class-wide revocation-list state: the lists
// loaded for the CAs for clients, read on any thread (the bus library's too) under
// gRevocationListMutex.

#include <QByteArray>
#include <QObject>

#include <mutex>
#include <optional>
#include <set>
#include <vector>

// One revocation list: the raw bytes as given, and, when they are a PEM CRL, the revoked serial
// numbers that fit a signed 64-bit integer.
class CertificateRevocationList {
public:
    explicit CertificateRevocationList(const QByteArray& data);

    const QByteArray& data() const { return m_data; }
    bool isParsed() const { return m_revokedSerials.has_value(); }
    const std::optional<std::set<long long>>& revokedSerials() const { return m_revokedSerials; }

private:
    QByteArray m_data;
    std::optional<std::set<long long>> m_revokedSerials;
};

// Guards Security::_revocationListVector; held only while the vector is read or swapped.
extern std::mutex gRevocationListMutex;

class Security : public QObject {
    Q_OBJECT
public:
    // Every loaded list's raw bytes, back to back in list order; empty when none is loaded.
    static QByteArray revocationListData();
    // Replaces the loaded lists in one step (the end of a refresh).
    static void replaceRevocationLists(std::vector<CertificateRevocationList> lists);

protected:
    using QObject::QObject;

private:
    static std::vector<CertificateRevocationList> _revocationListVector;
};
