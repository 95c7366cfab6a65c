#pragma once

// A client identity that only reads its key and certificate from a folder; its life cycle
// (checks, enrolment, renewal) never runs.

#include "core/net/Security.h"

namespace bvtest {

class FileOnlyIdentity : public Security {
public:
    explicit FileOnlyIdentity(const QString& folder)
        : Security(folder, QStringLiteral("client.key"), QStringLiteral("client.crt"))
    {
    }

    void fallbackToUntrusted() override {}
    bool checkCertificateImpl() override { return false; }
    bool sendCertificateSigningRequest() override { return false; }
    void retryLaterCheckCertificate() override {}
    QString getCommonName() const override { return QString(); }
};

} // namespace bvtest
