#include "core/crypto/SignedContent.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

using namespace BV::crypto;

namespace BV {

QByteArray removeCMSIfSigned(const QByteArray& data, bool* isSigned)
{
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    const BioPtr input = getBIO(data);
    const CmsPtr content(data.isEmpty() || !input ? nullptr : d2i_CMS_bio(input.get(), nullptr));
    if (isSigned)
        *isSigned = content != nullptr;
    if (!content)
        return data;

    const X509StackPtr noCertificates(sk_X509_new_null());
    const BioPtr output = getBIO({});
    if (!noCertificates || !output)
        return data;
    const unsigned int flags = CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_ATTR_VERIFY | CMS_NO_CONTENT_VERIFY;
    if (CMS_verify(content.get(), noCertificates.get(), nullptr, nullptr, output.get(), flags) != 1)
        return data;
    return getData(output.get());
}

} // namespace BV

QString calculateMD5Checksum(const QString& path)
{
    constexpr qint64 kChunkSize = 8192;
    QFile file(path);
    // Only a regular file is read: opening a FIFO would block.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open file:" << path;
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kChunkSize);
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}
