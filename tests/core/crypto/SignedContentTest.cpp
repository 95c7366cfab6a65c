#include "core/crypto/SignedContent.h"

#include "tests/core/crypto/CryptoTestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace cryptotest;

namespace {

const QByteArray kProfile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\"><dict><key>PayloadType</key><string>Configuration</string>"
                            "</dict></plist>\n";

QByteArray signedBy(const CertFiles& signer, const QByteArray& content)
{
    const QString contentPath = bvtest::testPath("profile.plist");
    bvtest::writeFile(contentPath, content);
    return opensslOutput({ "cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-in", contentPath, "-signer",
                           signer.certPath, "-inkey", signer.keyPath });
}

} // namespace

TEST(SignedContentTest, SignedProfileGivesItsContentWhoeverSignedIt)
{
    CertificateSet certs;
    const struct {
        const char* name;
        CertFiles signer;
    } cases[] = {
        { "trusted", certs.client() },
        { "untrusted", certs.untrustedServer() },
        { "expired", certs.expiredClient() },
        { "revoked", certs.revokedClient() },
    };
    for (const auto& c : cases) {
        const QByteArray wrapped = signedBy(c.signer, kProfile);
        ASSERT_FALSE(wrapped.isEmpty()) << c.name;
        bool isSigned = false;
        EXPECT_EQ(BV::removeCMSIfSigned(wrapped, &isSigned), kProfile) << c.name;
        EXPECT_TRUE(isSigned) << c.name;
        EXPECT_EQ(BV::removeCMSIfSigned(wrapped, nullptr), kProfile) << c.name;
    }
}

TEST(SignedContentTest, OtherInputComesBackUnchanged)
{
    const QString contentPath = bvtest::testPath("data.bin");
    bvtest::writeFile(contentPath, kProfile);
    // CMS, but not signed data: the flag is set, the input returned.
    const QByteArray plainCms = opensslOutput({ "cms", "-data_create", "-outform", "DER", "-in", contentPath });
    ASSERT_FALSE(plainCms.isEmpty());
    const struct {
        const char* name;
        QByteArray data;
        bool isSigned;
    } cases[] = {
        { "property list", kProfile, false },
        { "empty", QByteArray(), false },
        { "garbage", QByteArray("\x30\x82\x01\x00garbage", 12), false },
        { "data content", plainCms, true },
    };
    for (const auto& c : cases) {
        bool isSigned = !c.isSigned;
        EXPECT_EQ(BV::removeCMSIfSigned(c.data, &isSigned), c.data) << c.name;
        EXPECT_EQ(isSigned, c.isSigned) << c.name;
    }
}

TEST(SignedContentTest, Md5OfFiles)
{
    const QString empty = bvtest::testPath("empty");
    bvtest::writeFile(empty, QByteArray());
    EXPECT_EQ(calculateMD5Checksum(empty), "d41d8cd98f00b204e9800998ecf8427e");

    // Over several 8 KiB chunks, as openssl sums it.
    const QString large = bvtest::testPath("large");
    bvtest::writeFile(large, opensslOutput({ "rand", "20001" }));
    const QByteArray expected = opensslOutput({ "dgst", "-md5", "-r", large }).left(32);
    EXPECT_EQ(calculateMD5Checksum(large).toLatin1(), expected);

    const QString missing = calculateMD5Checksum(bvtest::testPath("missing"));
    EXPECT_TRUE(missing.isNull());
    // A FIFO is not opened (that would wait for a writer).
    const QString fifo = bvtest::testPath("fifo");
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    EXPECT_TRUE(calculateMD5Checksum(fifo).isNull());
}
