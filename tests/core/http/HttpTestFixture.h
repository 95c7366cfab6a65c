#pragma once

// An HTTPS test server with the test certificate set, and requests that trust it.

#include "core/http/NetworkManager.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace bvtest {

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // A request to the server, trusting its certificate.
    QNetworkRequest request(const QString& pathAndQuery, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return requestTo(server, pathAndQuery, host);
    }

    QNetworkRequest requestTo(const HttpsTestServer& target, const QString& pathAndQuery,
                              const QString& host = QStringLiteral("127.0.0.1")) const
    {
        QNetworkRequest request(target.url(pathAndQuery, host));
        request.setSslConfiguration(server.clientConfiguration());
        return request;
    }

    TestCertificates certificates { testPath(QStringLiteral("certs")) };
    HttpsTestServer server { certificates };
};

} // namespace bvtest
