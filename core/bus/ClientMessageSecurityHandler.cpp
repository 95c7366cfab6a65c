#include "core/bus/ClientMessageSecurityHandler.h"

#include "core/bus/ClientIdentity.h"
#include "core/bus/MessagingController.h"
#include "core/bus/Subjects.h"
#include "core/crypto/BusCryptography.h"
#include "core/crypto/KeysAndRequests.h"
#include "core/crypto/Signatures.h"
#include "core/foundation/DLog.h"

#include <QSslCertificate>
#include <QSslKey>

#include <mutex>
#include <optional>
#include <stdexcept>

namespace msg::nats {

namespace {

using NativeMessage = std::shared_ptr<natsMsg>;

natsMsg* nativeOf(const Message& message)
{
    return static_cast<natsMsg*>(message.nativeHandle.get());
}

// The header's text; nothing when the message has no such header.
std::optional<QByteArray> header(const Message& message, const char* name)
{
    natsMsg* native = nativeOf(message);
    const char* value = nullptr;
    if (!native || natsMsgHeader_Get(native, name, &value) != NATS_OK || !value)
        return std::nullopt;
    return QByteArray(value);
}

void setHeader(natsMsg* message, const char* name, const QByteArray& value)
{
    const natsStatus status = natsMsgHeader_Set(message, name, value.constData());
    if (status != NATS_OK)
        throw std::logic_error(
            qstr("Cannot set the header %1: %2", name, QString::fromUtf8(natsStatus_GetText(status))).toStdString());
}

// A new library message to the subject with the body, owned by the returned handle.
NativeMessage newNativeMessage(const QByteArray& subject, const QByteArray& body)
{
    // The library's message store exists only once the library is open, with or without a
    // connection; opening is counted and cheap when it is already open.
    nats_Open(-1);
    natsMsg* created = nullptr;
    const natsStatus status
        = natsMsg_Create(&created, subject.constData(), nullptr, body.constData(), static_cast<int>(body.size()));
    if (status != NATS_OK)
        throw std::logic_error(qstr("Cannot create a message to %1: %2", subject,
                                    QString::fromUtf8(natsStatus_GetText(status)))
                                   .toStdString());
    return NativeMessage(created, &natsMsg_Destroy);
}

} // namespace

ClientMessageSecurityHandler::ClientMessageSecurityHandler(MessagingController* controller)
    : m_controller(controller)
{
    // Queued: the controller, connected to the same signal after this, stores the new settings
    // first, and the key is derived from those.
    if (ClientIdentity* identity = clientIdentity())
        identity->onConfigurationChanged(this, [this] { updateEncryption(); });
    try {
        m_reader = m_controller->createKeyValueReader(kServerBucketName);
        m_reader->watchKey(kServerRequestReplyPublicKey, [this](const QByteArray&, const QByteArray&) {
            updateEncryption();
        });
    } catch (const std::exception& error) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("ClientMessageSecurityHandler failed to create the value reader: %1", error.what()));
    }
    updateEncryption();
}

ClientMessageSecurityHandler::~ClientMessageSecurityHandler()
{
    // The watch callbacks use the key lock and the signer: they end before those go.
    m_reader.reset();
}

void ClientMessageSecurityHandler::updateEncryption()
{
    const std::unique_lock lock(m_keyLock);
    try {
        const gpb_server::NatsConfiguration configuration = m_controller->configuration();
        const QByteArray privateKeyPem = QByteArray::fromStdString(configuration.client_private_key());
        if (!privateKeyPem.isEmpty()) {
            m_signer = std::make_unique<PrivateKeySigner>(privateKeyPem);
            const QSslCertificate certificate(QByteArray::fromStdString(configuration.client_certificate()),
                                              QSsl::Pem);
            const long long serialNumber = BV::serialFromCertificate(certificate);
            if (serialNumber != m_serialNumber) {
                m_serialNumber = serialNumber;
                if (dlog_level_enabled(INFO))
                    dlog_impl(INFO, qstr("ClientMessageSecurityHandler::updateEncryption setup encryption with cert %1",
                                         serialNumber));
            }
        }
        if (!m_controller->isUp() || !m_reader)
            return;
        const KeyValueResult serverKeyEntry = m_reader->readKey(kServerRequestReplyPublicKey);
        const QSslKey serverKey(serverKeyEntry.value, QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
        const QSslKey clientKey(privateKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
        const QByteArray key = BV::deriveSharedSecret(clientKey, serverKey);
        if (key != m_aesKey) {
            m_aesKey = key;
            if (dlog_level_enabled(INFO))
                dlog_impl(INFO,
                          qstr("ClientMessageSecurityHandler successfully generated an AES KEY (%1 bits) for request/reply.",
                               m_aesKey.size() * 8));
        }
    } catch (const std::logic_error& error) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("ClientMessageSecurityHandler::updateAESKey error: %1", error.what()));
    }
}

std::pair<Message, QByteArray> ClientMessageSecurityHandler::encryptRequest(const Message& request) const
{
    const std::shared_lock lock(m_keyLock);
    NativeMessage native;
    QByteArray data;
    QByteArray replyIV;
    if (!m_aesKey.isEmpty()) {
        const QByteArray requestIV = generateRandomIV();
        replyIV = generateRandomIV();
        auto [ciphertext, tag] = encryptForNATS(request.data, m_aesKey, requestIV);
        native = newNativeMessage(request.subject, ciphertext);
        setHeader(native.get(), REQUEST_IV, requestIV.toBase64());
        setHeader(native.get(), REPLY_IV, replyIV.toBase64());
        setHeader(native.get(), AUTHENTICATION_TAG, tag.toBase64());
        data = std::move(ciphertext);
    } else {
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, QStringLiteral(
                                "ClientMessageSecurityHandler: no key-value reader for encryption, fallback to signature mode."));
        native = newNativeMessage(request.subject, request.data);
        if (!m_signer)
            throw std::logic_error("ClientMessageSecurityHandler::prepareClientRequest: signer is not initialized.");
        setHeader(native.get(), MESSAGING_SIGNATURE, m_signer->sign(request.data).toBase64());
        data = request.data;
    }
    setHeader(native.get(), ORIGIN_SERIAL_NUMBER, QByteArray::number(m_serialNumber));
    return { Message(request.subject, std::move(data), std::move(native), ucgid_t {}), replyIV };
}

Message ClientMessageSecurityHandler::decryptRequest(const Message& request) const
{
    const std::optional<QByteArray> requestIV = header(request, REQUEST_IV);
    const std::optional<QByteArray> tag = header(request, AUTHENTICATION_TAG);
    if (!requestIV || !tag)
        throw std::logic_error("decryptRequest failed because Request-IV or the auth tag is missing from the request");
    const std::shared_lock lock(m_keyLock);
    QByteArray plaintext
        = decryptForNATS(request.data, m_aesKey, QByteArray::fromBase64(*requestIV), QByteArray::fromBase64(*tag));
    return Message(request.subject, std::move(plaintext), request.nativeHandle, ucgid_t {});
}

Message ClientMessageSecurityHandler::encryptReply(const Message& request, const QByteArray& data) const
{
    const std::optional<QByteArray> replyIV = header(request, REPLY_IV);
    if (!replyIV)
        throw std::logic_error("encryptReply failed because Reply-IV is missing from the request");
    const std::shared_lock lock(m_keyLock);
    auto [ciphertext, tag] = encryptForNATS(data, m_aesKey, QByteArray::fromBase64(*replyIV));
    const char* replyTo = natsMsg_GetReply(nativeOf(request));
    const QByteArray replySubject = replyTo ? QByteArray(replyTo) : QByteArray();
    NativeMessage native = newNativeMessage(replySubject, ciphertext);
    setHeader(native.get(), AUTHENTICATION_TAG, tag.toBase64());
    return Message(replySubject, std::move(ciphertext), std::move(native), ucgid_t {});
}

Message ClientMessageSecurityHandler::decryptReply(const Message& reply, const QByteArray& replyIV) const
{
    if (const std::optional<QByteArray> errorStatus = header(reply, ERROR_STATUS)) {
        bool isNumber = false;
        if (errorStatus->trimmed().toInt(&isNumber) == 1 && isNumber) {
            if (ClientIdentity* identity = clientIdentity())
                identity->sendCertificateSigningRequest();
            throw std::logic_error("[NATS] decryptReply: The client certificate is revoked. Sending a new CSR...");
        }
        throw std::logic_error(qstr("unknown error reported by the server: %1", *errorStatus).toStdString());
    }
    if (replyIV.isEmpty())
        return reply;
    const std::shared_lock lock(m_keyLock);
    const std::optional<QByteArray> tag = header(reply, AUTHENTICATION_TAG);
    if (!tag)
        throw std::logic_error("decryptReply failed because no auth tag was set");
    QByteArray plaintext = decryptForNATS(reply.data, m_aesKey, replyIV, QByteArray::fromBase64(*tag));
    return Message(reply.subject, std::move(plaintext), reply.nativeHandle, ucgid_t {});
}

} // namespace msg::nats
