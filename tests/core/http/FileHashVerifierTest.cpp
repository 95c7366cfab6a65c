// Package hash verification: the file's MD5 digest against the digests the MDM web service
// publishes, fetched from the HTTPS test server through the default fetch, or through a caller's
// function.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoService.h"
#include "core/http/FileHashVerifier.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using bvtest::ScriptedReply;

constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

class FileHashVerifierTest : public bvtest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        gpb_server::DjangoServerData data;
        data.set_host("127.0.0.1");
        data.set_server_ssl_port(server.port());
        BV::BVSingleton<BV::DjangoService>::instance()->setConfiguration(data);
    }
};

TEST_F(FileHashVerifierTest, DigestsOfFilesReadInPieces)
{
    QByteArray large(3 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 % 251);
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("empty.pkg"), {}));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("abc.pkg"), "abc"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("large.pkg"), large));

    EXPECT_EQ(FileHashVerifier::calculateMd5(bvtest::testPath("empty.pkg")), kEmptyMd5);
    EXPECT_EQ(FileHashVerifier::calculateMd5(bvtest::testPath("abc.pkg")), kAbcMd5);
    EXPECT_EQ(FileHashVerifier::calculateMd5(bvtest::testPath("large.pkg")),
              QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Md5).toHex()));
    EXPECT_TRUE(FileHashVerifier::calculateMd5(bvtest::testPath("missing.pkg")).isNull());
    EXPECT_TRUE(FileHashVerifier::calculateMd5(bvtest::testPath("")).isNull()) << "a folder is not hashed";
}

TEST_F(FileHashVerifierTest, VerificationAgainstTheServersDigests)
{
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("empty.pkg"), {}));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("abc.pkg"), "abc"));
    const QString fifo = bvtest::testPath("fifo.pkg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const QString cannotHash = QStringLiteral("Failed to calculate MD5 for file %1. Aborting verification.");
    const QString noDigests = QStringLiteral("Failed to retrieve trusted MD5 hash for file verification. Aborting verification.");
    struct Case {
        const char* name;
        QString file;
        ScriptedReply reply;
        bool trusted;
        int requests;
        QStringList fatal; // prefixes, in order
    };
    const QList<Case> cases = {
        { "empty file listed", "empty.pkg", ScriptedReply::json(200, R"({"hashes": ["d41d8cd98f00b204e9800998ecf8427e"]})"),
          true, 1, {} },
        { "empty file not listed", "empty.pkg", ScriptedReply::json(200, R"({"hashes": ["900150983cd24fb0d6963f7d28e17f72"]})"),
          false, 1, {} },
        { "missing file", "missing.pkg", ScriptedReply::json(200, R"({"hashes": []})"), false, 0,
          { QStringLiteral("Failed to open file %1 for MD5 calculation: ").arg(bvtest::testPath("missing.pkg")),
            cannotHash.arg(bvtest::testPath("missing.pkg")) } },
        { "fifo", "fifo.pkg", ScriptedReply::json(200, R"({"hashes": []})"), false, 0,
          { QStringLiteral("Failed to open file %1 for MD5 calculation: not a regular file").arg(fifo),
            cannotHash.arg(fifo) } },
        { "empty list", "abc.pkg", ScriptedReply::json(200, R"({"hashes": []})"), false, 1, { noDigests } },
        { "no list", "abc.pkg", ScriptedReply::json(200, R"({"digests": ["900150983cd24fb0d6963f7d28e17f72"]})"), false,
          1, { noDigests } },
        { "not a list", "abc.pkg", ScriptedReply::json(200, R"({"hashes": "900150983cd24fb0d6963f7d28e17f72"})"), false,
          1, { noDigests } },
        { "upper case", "abc.pkg", ScriptedReply::json(200, R"({"hashes": ["900150983CD24FB0D6963F7D28E17F72"]})"), false,
          1, {} },
        { "several", "abc.pkg",
          ScriptedReply::json(200, R"({"hashes": ["d41d8cd98f00b204e9800998ecf8427e", 17,
                                                  "900150983cd24fb0d6963f7d28e17f72", "ffff"]})"),
          true, 1, {} },
        { "part of a digest", "abc.pkg", ScriptedReply::json(200, R"({"hashes": ["900150983cd24fb0d6963f7d28e17f7"]})"),
          false, 1, {} },
        { "server error", "abc.pkg", ScriptedReply::json(500, R"({"hashes": ["900150983cd24fb0d6963f7d28e17f72"]})"),
          false, 1, { QStringLiteral("Failed to fetch hashes from trusted url: "), noDigests } },
    };

    bvtest::LogCapture log(TRACE);
    for (const Case& c : cases) {
        server.clearRequests();
        server.route("GET", "/api/get-package-hashes", c.reply);
        const qsizetype fatalBefore = log.messagesOf(QStringLiteral("FATAL")).size();
        // An empty function stands for the default fetch.
        FileHashVerifier verifier(QStringLiteral("client_upgrader"), FileHashVerifier::FetchFunction());
        EXPECT_EQ(verifier.verifyFileHash(bvtest::testPath(c.file)), c.trusted) << c.name;
        ASSERT_EQ(server.requestCount(), c.requests) << c.name;
        if (c.requests == 1) {
            EXPECT_EQ(server.requests()[0].query, "platform=OSX&app=client_upgrader") << c.name;
            EXPECT_TRUE(server.requests()[0].clientCertificate.isNull()) << c.name;
        }
        const QStringList fatal = log.messagesOf(QStringLiteral("FATAL")).mid(fatalBefore);
        ASSERT_EQ(fatal.size(), c.fatal.size()) << c.name << ": " << fatal.join('\n').toStdString();
        for (qsizetype i = 0; i < fatal.size(); ++i)
            EXPECT_TRUE(fatal[i].startsWith(c.fatal[i])) << c.name << ": " << fatal[i].toStdString();
    }
}

TEST_F(FileHashVerifierTest, ACallersFetchFunctionIsAskedForThePlatformAndTheApplication)
{
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("abc.pkg"), "abc"));
    server.route("GET", "/digests", ScriptedReply::json(200, R"({"hashes": ["900150983cd24fb0d6963f7d28e17f72"]})"));
    QStringList asked;
    FileHashVerifier verifier(QStringLiteral("Some App"), [&](const QString& platform, const QString& application) {
        asked << platform << application;
        return NetworkManager::blockingGet(request(QStringLiteral("/digests")));
    });

    EXPECT_TRUE(verifier.verifyFileHash(bvtest::testPath("abc.pkg")));
    EXPECT_EQ(asked, QStringList({ "OSX", "Some App" }));
    EXPECT_EQ(server.requestCount(), 1);

    // Nothing is asked for a file that cannot be hashed.
    asked.clear();
    EXPECT_FALSE(verifier.verifyFileHash(bvtest::testPath("missing.pkg")));
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
