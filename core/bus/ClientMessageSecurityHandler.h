#pragma once

// The daemon's protection of bus requests and replies. Normal mode: AES-256-GCM under the raw
// ECDH secret of the client's private key and the server's public key (read from the server's
// key-value bucket and watched), the vectors and the tag in headers. Signature mode, while no
// key is derived: requests go in the clear, signed with the client's key; their replies are
// taken as they come. Every request carries the client certificate's serial number.
//
// Subject and headers are not covered by the tag, and signature-mode replies are not checked:
// that is what the server speaks.

#include "core/bus/KeyValue.h"
#include "core/bus/MessageSecurity.h"

#include <QObject>

#include <memory>
#include <shared_mutex>

class PrivateKeySigner;

namespace msg::nats {

class MessagingController;

class ClientMessageSecurityHandler : public QObject, public ClientMessageSecurityHandlerBase {
public:
    // Follows the client identity's bus settings and the server's public key from here on.
    explicit ClientMessageSecurityHandler(MessagingController* controller);
    ~ClientMessageSecurityHandler() override;

    // Re-reads the key material and derives the key; failures are logged, never thrown.
    void updateEncryption();

    std::pair<Message, QByteArray> encryptRequest(const Message& request) const override;
    Message decryptRequest(const Message& request) const override;
    Message encryptReply(const Message& request, const QByteArray& data) const override;
    Message decryptReply(const Message& reply, const QByteArray& replyIV) const override;

private:
    QByteArray m_aesKey; // empty: signature mode
    std::unique_ptr<KeyValueReaderBase> m_reader;
    // Guards the key, the signer and the serial number.
    mutable std::shared_mutex m_keyLock;
    MessagingController* m_controller;
    std::unique_ptr<PrivateKeySigner> m_signer;
    long long m_serialNumber = 0;
};

} // namespace msg::nats
