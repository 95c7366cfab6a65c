#include "tests/support/FakeBusServer.h"

#include "core/bus/MessageSecurity.h"
#include "core/bus/Subjects.h"
#include "core/crypto/BusCryptography.h"
#include "core/crypto/CertAndPKey.h"
#include "core/crypto/KeysAndRequests.h"
#include "core/crypto/Signatures.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace bvtest {

using namespace msg::nats;

namespace {

std::string headerText(natsMsg* message, const char* name)
{
    const char* value = nullptr;
    return natsMsgHeader_Get(message, name, &value) == NATS_OK && value ? value : "";
}

// A reply to the message's reply subject with the body and headers; nothing without a reply
// subject.
void answer(natsConnection* connection, natsMsg* request, const QByteArray& body, const HeaderMap& headers)
{
    const char* replySubject = natsMsg_GetReply(request);
    if (!replySubject || !*replySubject)
        return;
    natsMsg* reply = nullptr;
    if (natsMsg_Create(&reply, replySubject, nullptr, body.constData(), static_cast<int>(body.size())) != NATS_OK)
        return;
    for (const auto& [name, value] : headers)
        natsMsgHeader_Set(reply, name.c_str(), value.c_str());
    natsConnection_PublishMsg(connection, reply);
    natsMsg_Destroy(reply);
}

} // namespace

HeaderMap headersOf(natsMsg* message)
{
    HeaderMap headers;
    const char** keys = nullptr;
    int count = 0;
    if (natsMsgHeader_Keys(message, &keys, &count) != NATS_OK)
        return headers;
    for (int i = 0; i < count; ++i)
        headers[keys[i]] = headerText(message, keys[i]);
    std::free(static_cast<void*>(keys));
    return headers;
}

natsStatus connectToBus(const NatsServer& server, const CertFiles& certificate, natsConnection** connection)
{
    natsOptions* options = nullptr;
    natsStatus status = natsOptions_Create(&options);
    if (status != NATS_OK)
        return status;
    natsOptions_SetURL(options, server.url().toUtf8().constData());
    natsOptions_SetSecure(options, true);
    natsOptions_LoadCATrustedCertificates(options, server.caPath().toUtf8().constData());
    natsOptions_SetExpectedHostname(options, msg::kBoosterOrServerHostname.toUtf8().constData());
    natsOptions_LoadCertificatesChain(options, certificate.certPath.toUtf8().constData(),
                                      certificate.keyPath.toUtf8().constData());
    natsOptions_SetAllowReconnect(options, false);
    status = natsConnection_Connect(connection, options);
    natsOptions_Destroy(options);
    return status;
}

FakeBusServer::FakeBusServer(const NatsServer& server, const CertFiles& connectAs, const QByteArray& clientCertificatePem,
                             int bucketReplicas)
    : m_server(server)
    , m_connectAs(connectAs)
    , m_clientCertificate(clientCertificatePem, QSsl::Pem)
    , m_privateKey(BV::generatePrivateECKey())
    , m_bucketReplicas(bucketReplicas)
{
    m_replyFunction = [](const QByteArray& subject, const QByteArray& plaintext) {
        return "answer to " + subject + ": " + plaintext;
    };
    m_ready = connectAndSubscribe();
}

FakeBusServer::~FakeBusServer()
{
    disconnect();
}

bool FakeBusServer::connectAndSubscribe()
{
    if (connectToBus(m_server, m_connectAs, &m_connection) != NATS_OK)
        return false;
    jsOptions jetStreamOptions;
    jsOptions_Init(&jetStreamOptions);
    jetStreamOptions.Domain = "server";
    if (natsConnection_JetStream(&m_jetStream, m_connection, &jetStreamOptions) != NATS_OK)
        return false;
    kvConfig config;
    kvConfig_Init(&config);
    const QByteArray bucket = msg::kServerBucketName.toUtf8();
    config.Bucket = bucket.constData();
    config.Replicas = m_bucketReplicas;
    if (js_CreateKeyValue(&m_bucket, m_jetStream, &config) != NATS_OK)
        return false;
    for (const QByteArray& subject : { msg::kTopicServerClientRequest, msg::kTopicHttpsFilesetMetadataRequest }) {
        natsSubscription* subscription = nullptr;
        if (natsConnection_Subscribe(&subscription, m_connection, subject.constData(), &FakeBusServer::onRequest, this)
            != NATS_OK)
            return false;
        m_subscriptions.push_back(subscription);
    }
    return natsConnection_Flush(m_connection) == NATS_OK;
}

void FakeBusServer::disconnect()
{
    for (natsSubscription* subscription : m_subscriptions) {
        natsSubscription_Unsubscribe(subscription);
        natsSubscription_Destroy(subscription);
    }
    m_subscriptions.clear();
    kvStore_Destroy(m_bucket);
    m_bucket = nullptr;
    jsCtx_Destroy(m_jetStream);
    m_jetStream = nullptr;
    natsConnection_Destroy(m_connection);
    m_connection = nullptr;
    m_ready = false;
}

bool FakeBusServer::reconnect()
{
    disconnect();
    m_ready = connectAndSubscribe();
    return m_ready;
}

bool FakeBusServer::putValue(const QByteArray& key, const QByteArray& value)
{
    uint64_t revision = 0;
    return kvStore_Put(&revision, m_bucket, key.constData(), value.constData(), static_cast<int>(value.size()))
        == NATS_OK;
}

bool FakeBusServer::publishPublicKey()
{
    return putValue(msg::kServerRequestReplyPublicKey, publicKeyPem());
}

bool FakeBusServer::rotateKey()
{
    {
        const std::lock_guard lock(m_mutex);
        m_privateKey = BV::generatePrivateECKey();
        m_sharedKeys.clear();
    }
    return publishPublicKey();
}

bool FakeBusServer::addStream(const QByteArray& name, const QByteArray& subjects)
{
    jsStreamConfig config;
    if (!m_jetStream || jsStreamConfig_Init(&config) != NATS_OK)
        return false;
    config.Name = name.constData();
    config.Replicas = m_bucketReplicas;
    const char* subjectList[] = { subjects.constData() };
    config.Subjects = subjectList;
    config.SubjectsLen = 1;
    jsStreamInfo* info = nullptr;
    const natsStatus status = js_AddStream(&info, m_jetStream, &config, nullptr, nullptr);
    jsStreamInfo_Destroy(info);
    return status == NATS_OK;
}

bool FakeBusServer::deletePublicKey()
{
    return kvStore_Delete(m_bucket, msg::kServerRequestReplyPublicKey.constData()) == NATS_OK;
}

QByteArray FakeBusServer::publicKeyPem() const
{
    const std::lock_guard lock(m_mutex);
    return BV::publicKeyFromPrivateKey(m_privateKey).toPem();
}

QByteArray FakeBusServer::sharedKey() const
{
    return sharedKey(m_clientCertificate);
}

QByteArray FakeBusServer::sharedKey(const QSslCertificate& client) const
{
    const std::lock_guard lock(m_mutex);
    QByteArray& key = m_sharedKeys[client.toDer()];
    if (key.isEmpty())
        key = BV::deriveSharedSecret(m_privateKey, client.publicKey());
    return key;
}

void FakeBusServer::setCertificateLookup(CertificateLookup lookup)
{
    const std::lock_guard lock(m_mutex);
    m_certificateLookup = std::move(lookup);
}

FakeBusServer::CertificateLookup FakeBusServer::lookupAmong(std::function<QList<QByteArray>()> issued)
{
    struct Known {
        std::mutex mutex;
        std::map<QByteArray, QSslCertificate> bySerial;
    };
    auto known = std::make_shared<Known>();
    return [known, issued = std::move(issued)](const QByteArray& serialNumber) {
        const std::lock_guard lock(known->mutex);
        if (!known->bySerial.count(serialNumber)) {
            for (const QByteArray& pem : issued()) {
                const QSslCertificate certificate(pem, QSsl::Pem);
                if (!certificate.isNull())
                    known->bySerial[QByteArray::number(BV::serialFromCertificate(certificate))] = certificate;
            }
        }
        const auto found = known->bySerial.find(serialNumber);
        return found == known->bySerial.end() ? QSslCertificate() : found->second;
    };
}

void FakeBusServer::setAnswer(Answer answer)
{
    const std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void FakeBusServer::setReplyFunction(ReplyFunction function)
{
    const std::lock_guard lock(m_mutex);
    m_replyFunction = std::move(function);
}

void FakeBusServer::setExtraReplyHeaders(HeaderMap headers)
{
    const std::lock_guard lock(m_mutex);
    m_extraReplyHeaders = std::move(headers);
}

std::vector<FakeBusServer::Recorded> FakeBusServer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

std::size_t FakeBusServer::receivedCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_receivedCount;
}

void FakeBusServer::setRecording(bool on)
{
    const std::lock_guard lock(m_mutex);
    m_recording = on;
}

std::vector<FakeBusServer::CommandResult> FakeBusServer::commandAnswers() const
{
    const std::lock_guard lock(m_mutex);
    return m_commandAnswers;
}

void FakeBusServer::onRequest(natsConnection*, natsSubscription*, natsMsg* message, void* fake)
{
    static_cast<FakeBusServer*>(fake)->handle(message);
    natsMsg_Destroy(message);
}

void FakeBusServer::handle(natsMsg* message)
{
    Recorded record;
    record.subject = natsMsg_GetSubject(message);
    // Read where the library holds it; a recorded request keeps a copy.
    record.data = QByteArray::fromRawData(natsMsg_GetData(message), natsMsg_GetDataLength(message));
    record.headers = headersOf(message);
    const auto headerValue = [&record](const char* name) {
        const auto found = record.headers.find(name);
        return found == record.headers.end() ? QByteArray() : QByteArray::fromStdString(found->second);
    };
    record.encrypted = record.headers.count(REQUEST_IV) > 0;

    QSslCertificate client = m_clientCertificate;
    {
        const std::lock_guard lock(m_mutex);
        if (m_certificateLookup)
            client = m_certificateLookup(headerValue(ORIGIN_SERIAL_NUMBER));
    }
    const QByteArray key = client.isNull() ? QByteArray() : sharedKey(client);
    try {
        if (client.isNull())
            throw std::logic_error("no certificate for the serial number");
        if (record.data.size() > kMaxRequestBytes)
            throw std::logic_error("request too large");
        if (record.encrypted) {
            record.plaintext = decryptForNATS(record.data, key, QByteArray::fromBase64(headerValue(REQUEST_IV)),
                                              QByteArray::fromBase64(headerValue(AUTHENTICATION_TAG)));
            record.verified = true;
        } else {
            record.plaintext = QByteArray(record.data.constData(), record.data.size());
            const PrivateKeySignatureVerifier verifier(client.publicKey());
            const bool signatureGood
                = verifier.verify(record.data, QByteArray::fromBase64(headerValue(MESSAGING_SIGNATURE)));
            const bool serialGood = headerValue(ORIGIN_SERIAL_NUMBER)
                == QByteArray::number(BV::serialFromCertificate(client));
            record.verified = signatureGood && serialGood;
            if (!signatureGood)
                record.error = QStringLiteral("bad signature");
            else if (!serialGood)
                record.error = QStringLiteral("wrong serial number");
        }
    } catch (const std::exception& error) {
        record.error = QString::fromUtf8(error.what());
    }

    Answer mode;
    ReplyFunction replyFunction;
    HeaderMap replyHeaders;
    {
        const std::lock_guard lock(m_mutex);
        mode = m_answer;
        replyFunction = m_replyFunction;
        replyHeaders = m_extraReplyHeaders;
        ++m_receivedCount;
        if (m_recording) {
            m_received.push_back(record);
            m_received.back().data = QByteArray(record.data.constData(), record.data.size());
        }
    }
    switch (mode) {
    case Answer::Silent:
        return;
    case Answer::Revoked:
        answer(m_connection, message, {}, { { ERROR_STATUS, "1" } });
        return;
    case Answer::UnknownError:
        answer(m_connection, message, {}, { { ERROR_STATUS, "2" } });
        return;
    case Answer::Reply:
        break;
    }
    if (!record.verified) {
        // A request that could not be read is refused, as the server does.
        if (record.data.size() > kMaxRequestBytes)
            answer(m_connection, message, {}, { { ERROR_STATUS, "2" } });
        return;
    }
    std::optional<QByteArray> reply = replyFunction(record.subject, record.plaintext);
    if (!reply) {
        answer(m_connection, message, {}, { { ERROR_STATUS, "2" } });
        return;
    }
    const QByteArray& body = *reply;
    if (!record.encrypted) {
        answer(m_connection, message, body, {});
        return;
    }
    try {
        const auto [ciphertext, tag] = encryptForNATS(body, key, QByteArray::fromBase64(headerValue(REPLY_IV)));
        replyHeaders[AUTHENTICATION_TAG] = tag.toBase64().toStdString();
        // Only the answer is held while it is sent.
        record.plaintext.clear();
        reply.reset();
        answer(m_connection, message, ciphertext, replyHeaders);
    } catch (const std::exception&) {
        // A request without a usable "Reply-IV" gets no answer.
    }
}

FakeBusServer::CommandResult FakeBusServer::sendCommand(quint64 clientId, const QByteArray& command,
                                                        const QByteArray& plaintext, int timeoutMs)
{
    CommandResult result;
    const QByteArray key = sharedKey();
    const QByteArray requestIV = generateRandomIV();
    const QByteArray replyIV = generateRandomIV();
    const auto [ciphertext, tag] = encryptForNATS(plaintext, key, requestIV);
    const QByteArray subject = "client." + QByteArray::number(clientId) + '.' + command;
    natsMsg* request = nullptr;
    natsMsg_Create(&request, subject.constData(), nullptr, ciphertext.constData(), static_cast<int>(ciphertext.size()));
    natsMsgHeader_Set(request, REQUEST_IV, requestIV.toBase64().constData());
    natsMsgHeader_Set(request, REPLY_IV, replyIV.toBase64().constData());
    natsMsgHeader_Set(request, AUTHENTICATION_TAG, tag.toBase64().constData());
    natsMsg* reply = nullptr;
    result.status = natsConnection_RequestMsg(&reply, m_connection, request, timeoutMs);
    natsMsg_Destroy(request);
    if (result.status == NATS_OK) {
        result.headers = headersOf(reply);
        result.data = QByteArray(natsMsg_GetData(reply), natsMsg_GetDataLength(reply));
        const auto found = result.headers.find(AUTHENTICATION_TAG);
        try {
            if (found == result.headers.end())
                throw std::logic_error("no Auth-Tag in the answer");
            result.plaintext
                = decryptForNATS(result.data, key, replyIV, QByteArray::fromBase64(QByteArray::fromStdString(found->second)));
        } catch (const std::exception& error) {
            result.error = QString::fromUtf8(error.what());
        }
        natsMsg_Destroy(reply);
    } else {
        result.error = QString::fromUtf8(natsStatus_GetText(result.status));
    }
    const std::lock_guard lock(m_mutex);
    m_commandAnswers.push_back(result);
    return result;
}

} // namespace bvtest
