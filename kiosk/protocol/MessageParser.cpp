#include "kiosk/protocol/MessageParser.h"

#include "core/transport/KioskFrameLimit.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QtEndian>

#include <cstring>

namespace kiosk {

namespace {

const QString& bvcldPrefix()
{
    static const QString prefix = QStringLiteral("[BVCLD] ");
    return prefix;
}

} // namespace

InvalidMessage::InvalidMessage(QString message)
    : ParserException(std::move(message))
{
    setText(QStringLiteral("InvalidMessage: ") + this->message());
}

void BytesBuilder::add(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    m_chunks.append(chunk);
    m_length += chunk.size();
}

QByteArray BytesBuilder::takeBytes()
{
    QByteArray bytes;
    if (m_chunks.size() == 1) {
        bytes = m_chunks.first();
    } else {
        bytes.reserve(m_length);
        for (const QByteArray& chunk : std::as_const(m_chunks))
            bytes.append(chunk);
    }
    m_chunks.clear();
    m_length = 0;
    return bytes;
}

BvcldKioskMessageParser::BvcldKioskMessageParser()
    : m_logger(getPrefixLogger(bvcldPrefix()))
{
}

qint32 BvcldKioskMessageParser::parseHeader(QByteArrayView bytes)
{
    const auto size = qFromBigEndian<qint32>(bytes.data());
    if (m_logger.isLoggable(LogLevel::finest))
        m_logger.v(QStringLiteral("payload size: %1").arg(size));
    return size;
}

void BvcldKioskMessageParser::checkPayloadSize(qint32 size)
{
    if (size < 0 || static_cast<quint32>(size) > BV::kKioskMaxFrameSize)
        fail(QStringLiteral("frame size %1 out of range").arg(size));
}

QJsonObject BvcldKioskMessageParser::parseMessage(qint32 size, QByteArrayView payload)
{
    Q_UNUSED(size);
    if (!payload.isValidUtf8())
        fail(QStringLiteral("payload is not valid UTF-8"));
    QJsonParseError error {};
    // The payload stays in the received batch; no copy of it is made.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        fail(QStringLiteral("payload is not a JSON object"));
    return document.object();
}

void BvcldKioskMessageParser::fail(const QString& reason)
{
    const QString text = QStringLiteral("Failed to parse message body: ") + reason;
    m_logger.e(text);
    throw InvalidMessage(text);
}

BvcldKioskMessageParserSink::BvcldKioskMessageParserSink(std::shared_ptr<EventSink<QJsonObject>> downstream)
    : MessageParserSink(std::move(downstream), std::make_unique<BvcldKioskMessageParser>())
    , m_logger(getPrefixLogger(bvcldPrefix()))
{
}

Stream<QJsonObject> BvcldKioskMessageTransformer::bind(const Stream<QByteArray>& bytes) const
{
    return transformEvents<QByteArray, QJsonObject>(bytes, [](std::shared_ptr<EventSink<QJsonObject>> downstream) {
        return std::make_shared<BvcldKioskMessageParserSink>(std::move(downstream));
    });
}

QByteArray kioskFrame(const QByteArray& payload)
{
    QByteArray frame(4 + payload.size(), Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    std::memcpy(frame.data() + 4, payload.constData(), static_cast<size_t>(payload.size()));
    return frame;
}

} // namespace kiosk
