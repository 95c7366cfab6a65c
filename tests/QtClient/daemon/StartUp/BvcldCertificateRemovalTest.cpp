// The certificate removal of the built bvcld against an HTTPS certificate service of the test's.

#include "QtClient/filesets/PathTool.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackPort.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using bvtest::BvcldRun;
using bvtest::runBvcld;
using bvtest::ScriptedReply;

constexpr const char* kToken = "{0f1e2d3c-4b5a-4697-8877-665544332211}";

class BvcldCertificateRemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service's CA becomes trusted through the trust-store folder.
        const QString trustStore = bvtest::testPath("private/var/Brevane/trust_store");
        ASSERT_TRUE(QDir().mkpath(trustStore));
        ASSERT_TRUE(QFile::copy(certificates.rootCa()->files.certPath, trustStore + "/root.pem"));
        const BvcldRun fingerprint = runBvcld({ "-fingerprint" });
        ASSERT_EQ(fingerprint.exitCode, 0);
        machineFingerprint = fingerprint.out.trimmed();
    }

    QStringList arguments(const QStringList& more) const
    {
        return QStringList { "-clearCertificate", "-serverHost", "127.0.0.1", "-serverPort",
                             QString::number(server.port()) }
            + more;
    }

    bvtest::TestCertificates certificates { bvtest::testPath("certs") };
    bvtest::HttpsTestServer server { certificates };
    QByteArray machineFingerprint;
};

struct AnswerCase {
    const char* name;
    int status;
    QByteArray body; // "%f" stands for the machine fingerprint
    QByteArray out;
    QByteArray err;
    int exitCode;
};

TEST_F(BvcldCertificateRemovalTest, TokenAnswersGiveTheirTextAndExitCode)
{
    const AnswerCase cases[] = {
        { "success", 200, R"({"SUCCESS":["%f"]})", "Cleared the certificate successfully.\n", "", 0 },
        { "not found", 200, R"({"NOT_FOUND":["%f"]})",
          "The certificate was not found for this device. This can mean that its certificate is revoked already.\n", "",
          0 },
        { "error", 200, R"({"ERROR":["%f"]})", "", "An error occurred when revoking the certificate.\n", 1 },
        { "unexpected", 200, R"({"SUCCESS":["someone-else"]})", "",
          "The server returned an unexpected payload: {\"SUCCESS\":[\"someone-else\"]}\n", 1 },
        { "refused", 403, R"({"detail":"no"})", "",
          "The server rejected the request. Please check your token and that the corresponding admin has the rights "
          "to modify clients.\n",
          1 },
    };
    ASSERT_TRUE(server.start());
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", "/auth/client/clear_certificates",
                     ScriptedReply::json(c.status, QByteArray(c.body).replace("%f", machineFingerprint)));
        const BvcldRun run = runBvcld(arguments({ "-token", kToken }));
        const QByteArray head = "Making request to 127.0.0.1:" + QByteArray::number(server.port()) + "\nUsing token.\n";
        EXPECT_EQ(run.out, head + c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
    const bvtest::RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.query, "identifier=device_id");
    EXPECT_TRUE(request.body.contains(machineFingerprint));
}

TEST_F(BvcldCertificateRemovalTest, TokenFromStandardInputReachesNoOutputOrLog)
{
    ASSERT_TRUE(server.start());
    server.route("POST", "/auth/client/clear_certificates",
                 ScriptedReply::json(200, R"({"SUCCESS":[")" + machineFingerprint + R"("]})"));
    // -v echoes every log line of the run, at the highest level, to standard output.
    const BvcldRun run = runBvcld(arguments({ "-token", "-", "-v" }), QByteArray(kToken) + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("|TRACE|CLIENT|RestClient::")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("Cleared the certificate successfully.\n"));
    for (const QByteArray& text : { QByteArray(kToken), QByteArray(kToken).toBase64() }) {
        EXPECT_FALSE(run.out.contains(text));
        EXPECT_FALSE(run.err.contains(text));
    }
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().header("Authorization"), QByteArray(kToken).toBase64());
}

TEST_F(BvcldCertificateRemovalTest, ClosedPortIsAFailure)
{
    const QString port = QString::number(bvtest::freeLoopbackPort());
    const BvcldRun run
        = runBvcld({ "-clearCertificate", "-serverHost", "127.0.0.1", "-serverPort", port, "-token", kToken });
    EXPECT_TRUE(run.err.startsWith("Could not contact the server: ")) << run.err.constData();
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(BvcldCertificateRemovalTest, WithoutLocalCertificate)
{
    const BvcldRun run = runBvcld({ "-clearCertificate", "-serverHost", "127.0.0.1" });
    EXPECT_EQ(run.err, "Client could not get the local certificate.\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(BvcldCertificateRemovalTest, ClientCertificateAnswers)
{
    const bvtest::CertFiles client = certificates.client();
    ASSERT_TRUE(QFile::copy(client.certPath, bvtest::testPath("private/var/Brevane/client.crt")));
    ASSERT_TRUE(QFile::copy(client.keyPath, bvtest::testPath("private/var/Brevane/client.key")));
    const AnswerCase cases[] = {
        { "removed", 200, "", "Cleared the certificate successfully.\n", "", 0 },
        { "revoked already", 400, R"({"detail":"revoked"})", "",
          "The corresponding certificate could not be revoked. Was it revoked already?\n", 0 },
        { "server error", 500, "", "", "Could not contact the server. It could be due to invalid client certificate.\n",
          1 },
    };
    ASSERT_TRUE(server.start());
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", "/auth/client/clear_certificate", ScriptedReply::json(c.status, c.body));
        const BvcldRun run = runBvcld(arguments({}));
        const QByteArray head
            = "Making request to 127.0.0.1:" + QByteArray::number(server.port()) + "\nUsing client certificate.\n";
        EXPECT_EQ(run.out, head + c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
    EXPECT_EQ(server.requests().last().clientCertificate, bvtest::certificateOf(client));
}

} // namespace
