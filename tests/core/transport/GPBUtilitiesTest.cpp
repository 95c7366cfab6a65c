// Protobuf framing: binary and JSON frames on buffers and on a loopback socket, the byte-array
// conversions, the stream operators and the reflection helpers.

#include "core/transport/GPBUtilities.h"

#include "core/foundation/DLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/BVGPBModelMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTranslator>
#include <QtEndian>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using BV::GPBUtilities;
namespace pb = google::protobuf;

namespace {

QByteArray frame(const QByteArray& body)
{
    char length[4];
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), length);
    return QByteArray(length, 4) + body;
}

QByteArray frame(const pb::Message& message)
{
    std::string bytes;
    EXPECT_TRUE(message.SerializePartialToString(&bytes));
    return frame(QByteArray::fromStdString(bytes));
}

// The kiosk JSON form as the converter prints it through the whole types of the generated pool.
QByteArray wholePrinted(const pb::Message& message)
{
    static const std::unique_ptr<pb::util::TypeResolver> whole(
        pb::util::NewTypeResolverForDescriptorPool("type.googleapis.com", pb::DescriptorPool::generated_pool()));
    pb::util::JsonPrintOptions options;
    options.add_whitespace = true;
    std::string binary;
    std::string json;
    EXPECT_TRUE(message.SerializePartialToString(&binary));
    EXPECT_TRUE(pb::util::BinaryToJsonString(whole.get(), "type.googleapis.com/" + message.GetDescriptor()->full_name(),
                                             binary, &json, options)
                    .ok());
    return QByteArray::fromStdString(json);
}

gpb_client::Login login(const std::string& name)
{
    gpb_client::Login message;
    message.set_client_name(name);
    message.set_fingerprint("fp");
    message.set_root_free_space(5368709120ULL);
    return message;
}

// A read-only buffer over a copy of the bytes.
class Device {
public:
    explicit Device(const QByteArray& bytes)
        : m_bytes(bytes)
        , m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::ReadOnly);
    }
    QBuffer* operator->() { return &m_buffer; }
    QBuffer* get() { return &m_buffer; }
    void append(const QByteArray& bytes) { m_bytes.append(bytes); }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
};

} // namespace

// ---- Binary frames -----------------------------------------------------------------------

TEST(BinaryFrames, PartialHeaderOrBodyIsIncompleteAndConsumesNothing)
{
    const QByteArray whole = frame(login("mac-01"));
    Device device(whole.left(3));
    gpb_client::Login message;
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Incomplete);
    EXPECT_EQ(device->pos(), 0);

    device.append(whole.mid(3, 5));
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Incomplete);
    EXPECT_EQ(device->pos(), 0);

    device.append(whole.mid(8));
    ASSERT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Ok);
    EXPECT_EQ(message.client_name(), "mac-01");
    EXPECT_TRUE(device->atEnd());
}

TEST(BinaryFrames, LengthAboveTheLimitIsAnErrorAndLeavesTheLength)
{
    const QByteArray whole = frame(login("mac-01"));
    Device device(whole);
    gpb_client::Login message;
    const quint32 limit = static_cast<quint32>(whole.size() - 5);
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10, limit), GPBUtilities::Error);
    EXPECT_EQ(device->pos(), 0);
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10, limit + 1), GPBUtilities::Ok);

    // A length near 2^32 keeps the frame incomplete instead of overflowing.
    Device huge(QByteArray("\xff\xff\xff\xff", 4) + QByteArray(16, 'x'));
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(huge.get(), message, false, 0), GPBUtilities::Incomplete);
    EXPECT_EQ(huge->pos(), 0);
}

TEST(BinaryFrames, ConsecutiveFramesAndEmptyBodies)
{
    gpb_client::KioskFilesetInfoList list;
    list.add_info()->set_fsid(4);
    Device device(frame(login("first")) + frame(login("second")) + frame(QByteArray()) + frame(QByteArray())
                  + frame(list));

    gpb_client::Login message;
    ASSERT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Ok);
    EXPECT_EQ(message.client_name(), "first");
    ASSERT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Ok);
    EXPECT_EQ(message.client_name(), "second");

    // An empty body: a message without required fields reads, one with them does not.
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Error);
    gpb_client::KioskFilesetInfoList empty;
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), empty, true, 10), GPBUtilities::Ok);
    EXPECT_EQ(empty.info_size(), 0);

    ASSERT_EQ(GPBUtilities::readMessageFromDevice(device.get(), empty, true, 10), GPBUtilities::Ok);
    ASSERT_EQ(empty.info_size(), 1);
    EXPECT_EQ(empty.info(0).fsid(), 4u);
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), empty, true, 10), GPBUtilities::Incomplete);
}

TEST(BinaryFrames, FailedParseLeavesTheDeviceAtTheNextFrame)
{
    const QByteArray padding(3 * 512 * 1024 / 2, 'x');  // beyond one 512 KiB chunk
    struct Case {
        const char* what;
        QByteArray body;
    };
    const Case cases[] = {
        { "malformed tag, body of three chunks", QByteArray(10, '\xff') + padding },
        { "invalid wire type, small body", QByteArray("\x0f\x01\x02", 3) },
        { "missing required field", frame(login("x")).mid(4, 3) },
        { "length past the end of the body", QByteArray("\x0a\x7f", 2) + QByteArray(10, 'a') },
    };
    const std::string bigName(700 * 1024, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(frame(c.body) + frame(login(bigName)) + frame(login("after")));
        gpb_client::Login message;
        EXPECT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Error);
        EXPECT_EQ(device->pos(), c.body.size() + 4);
        ASSERT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Ok);
        EXPECT_EQ(message.client_name().size(), bigName.size());
        ASSERT_EQ(GPBUtilities::readMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Ok);
        EXPECT_EQ(message.client_name(), "after");
    }
}

// Connects the socket to the port on 127.0.0.1.
static bool connectToLoopback(int fd, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(BinaryFrames, TrickleOverALoopbackSocketIsAwaited)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    const QByteArray wire = frame(login(std::string(900 * 1024, 'q'))) + frame(login("second"));

    std::thread writer([port, wire] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (connectToLoopback(fd, port)) {
            const qsizetype pieces[] = { 2, 3, 200000, wire.size() };
            qsizetype sent = 0;
            for (qsizetype end : pieces) {
                end = std::min(end, wire.size());
                while (sent < end) {
                    const ssize_t n = ::send(fd, wire.constData() + sent, static_cast<size_t>(end - sent), 0);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ::close(fd);
    });

    ASSERT_TRUE(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    gpb_client::Login message;
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(socket.get(), message, true, 5000), GPBUtilities::Ok);
    EXPECT_EQ(message.client_name().size(), 900u * 1024u);
    *socket >> message;
    EXPECT_EQ(message.client_name(), "second");
    writer.join();

    // The peer has gone: the stream operator turns the status into an exception.
    try {
        *socket >> message;
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Reading of protobuf msg failed: status=0");
    }
}

TEST(BinaryFrames, TheTimeOutCoversTheWholeFrameOfADrip)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    const QByteArray wire = frame(login(std::string(56, 'd')));
    std::atomic<bool> stop = false;

    // One byte every 40 ms: each wait sees a byte, the whole frame needs about 2.4 s.
    std::thread writer([port, wire, &stop] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (connectToLoopback(fd, port)) {
            for (qsizetype at = 0; at < wire.size() && !stop; ++at) {
                if (::send(fd, wire.constData() + at, 1, 0) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
        ::close(fd);
    });

    ASSERT_TRUE(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    gpb_client::Login message;
    EXPECT_EQ(GPBUtilities::readMessageFromDevice(socket.get(), message, true, 400), GPBUtilities::Incomplete);
    EXPECT_LT(socket->bytesAvailable(), wire.size() / 2);
    stop = true;
    writer.join();
}

TEST(BinaryFrames, WritingChecksRequiredFieldsAndTheDevice)
{
    const QString log = bvtest::testPath("write.log");
    dlog_init(log, TRACE, false, "CLIENT");
    const qint64 logSize = bvtest::readFile(log).size();

    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    gpb_client::Login incomplete;
    incomplete.set_client_name("mac");
    EXPECT_FALSE(GPBUtilities::writeMessage(incomplete, &device, 100));
    EXPECT_FALSE(GPBUtilities::writeMessageNoWait(incomplete, &device));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(bvtest::readFile(log).size(), logSize);

    EXPECT_TRUE(GPBUtilities::writeMessage(login("mac"), &device, 100));
    EXPECT_TRUE(GPBUtilities::writeMessageNoWait(login("mac2"), &device));
    EXPECT_EQ(bytes, frame(login("mac")) + frame(login("mac2")));

    QBuffer closed;
    EXPECT_FALSE(GPBUtilities::writeMessage(login("mac"), &closed, 100));
    EXPECT_FALSE(BV::writeByteArrayImpl("abc", &closed, 0, false, false));

    // A device that refuses the bytes: logged unless quiet.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(BV::writeByteArrayImpl("abc", &readOnly, 0, false, true));
    EXPECT_EQ(bvtest::readFile(log).size(), logSize);
    EXPECT_FALSE(BV::writeByteArrayImpl("abc", &readOnly, 0, false, false));
    EXPECT_TRUE(bvtest::readFile(log).contains("[writeByteArrayImpl] Bytes written: -1 / 3"));
}

TEST(BinaryFrames, FileIsFlushedNotAwaited)
{
    const bvtest::LogCapture log;
    const QString path = bvtest::testPath("frames.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(GPBUtilities::writeMessage(login("mac"), &file, 100));
    EXPECT_EQ(file.bytesToWrite(), 0);
    EXPECT_EQ(bvtest::readFile(path), frame(login("mac")));
    EXPECT_TRUE(log.messagesOf("FATAL").isEmpty());

    // A file that takes no bytes: false, and logged.
    const qint64 size = frame(login("mac")).size();
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    EXPECT_FALSE(GPBUtilities::writeMessage(login("mac"), &full, 100));
    EXPECT_EQ(log.messagesOf("FATAL"), QStringList { QStringLiteral("[writeByteArrayImpl] Bytes written: 0 / %1").arg(size) });
}

TEST(BinaryFrames, ByteArrayConversions)
{
    gpb_client::Login empty;
    EXPECT_TRUE(GPBUtilities::convertToByteArray(empty).isEmpty());
    EXPECT_TRUE(GPBUtilities::convertToByteArray(static_cast<const pb::Message*>(nullptr)).isEmpty());

    gpb_client::KioskFilesetInfoList list;
    EXPECT_TRUE(GPBUtilities::parseMessage(list, QByteArray()));
    EXPECT_FALSE(GPBUtilities::parseMessage(empty, QByteArray()));

    // Required fields play no part when converting, but are enforced when parsing.
    gpb_client::Login partial;
    partial.set_client_name("only");
    const QByteArray bytes = GPBUtilities::convertToByteArray(&partial);
    EXPECT_EQ(bytes, frame(partial).mid(4));
    EXPECT_FALSE(GPBUtilities::parseMessage(empty, bytes));
    const QByteArray full = GPBUtilities::convertToByteArray(login("whole"));
    gpb_client::Login back;
    EXPECT_TRUE(GPBUtilities::parseMessage(back, full.toStdString()));
    EXPECT_EQ(back.client_name(), "whole");
    EXPECT_TRUE(GPBUtilities::parseMessage(back, full.constData(), static_cast<quint32>(full.size())));
    EXPECT_FALSE(GPBUtilities::parseMessage(back, full.constData(), static_cast<quint32>(full.size() - 1)));
}

TEST(BinaryFrames, DataStreamOperatorWritesAFrameInTheStreamsOrder)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << static_cast<const pb::Message&>(login("mac"));
    }
    EXPECT_EQ(bytes, frame(login("mac")));

    QByteArray little;
    {
        QDataStream out(&little, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out << static_cast<const pb::Message&>(login("mac"));
    }
    QByteArray length = frame(login("mac")).left(4);
    std::reverse(length.begin(), length.end());
    EXPECT_EQ(little.left(4), length);
    EXPECT_EQ(little.mid(4), frame(login("mac")).mid(4));

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QDataStream failing(&readOnly);
    EXPECT_THROW(failing << static_cast<const pb::Message&>(login("mac")), std::runtime_error);
}

// ---- JSON frames -------------------------------------------------------------------------

TEST(JsonFrames, BadFrameThenGoodFrameThenUnknownMember)
{
    const QByteArray good = R"({"msgType":"verifyReq","verifyReq":{"requestId":7}})";
    const QByteArray unknown = R"({"msgType":"clientStatusReq","futureMember":{"a":[1,2]},"clientStatusReq":{}})";
    Device device(frame(QByteArray("{\"msgType\":")) + frame(R"({"msgType":"verifyreq"})") + frame(good)
                  + frame(unknown) + frame(QByteArray("{} trailing")));

    gpb_kiosk::MsgWrapper message;
    EXPECT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Error);
    // Enum names are matched as written: one in other letter case matches nothing.
    ASSERT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Ok);
    EXPECT_FALSE(message.has_msgtype());
    ASSERT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Ok);
    EXPECT_EQ(message.msgtype(), gpb_kiosk::verifyReq);
    EXPECT_EQ(message.verifyreq().requestid(), 7);

    ASSERT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Ok);
    EXPECT_EQ(message.msgtype(), gpb_kiosk::clientStatusReq);
    EXPECT_TRUE(message.has_clientstatusreq());
    EXPECT_FALSE(message.has_verifyreq());

    EXPECT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Error);
    EXPECT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, false, 0), GPBUtilities::Incomplete);
}

TEST(JsonFrames, RequiredFieldsAreNeitherCheckedNorEnforced)
{
    // What the kiosk app may send: a payload without its required request id, no msgType at all.
    Device device(frame(R"({"verifyReq":{"requestId":null}})"));
    gpb_kiosk::MsgWrapper message;
    ASSERT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), message, true, 10), GPBUtilities::Ok);
    EXPECT_FALSE(message.has_msgtype());
    EXPECT_TRUE(message.has_verifyreq());
    EXPECT_FALSE(message.verifyreq().has_requestid());

    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::ReadWrite);
    ASSERT_TRUE(GPBUtilities::writeJsonMessageNoWait(message, &out));
    out.seek(0);
    gpb_kiosk::MsgWrapper back;
    back.set_msgtype(gpb_kiosk::httpGetReq);
    ASSERT_EQ(GPBUtilities::readJsonMessageFromDevice(&out, back, false, 0), GPBUtilities::Ok);
    EXPECT_FALSE(back.has_msgtype());
    EXPECT_TRUE(back.has_verifyreq());
}

TEST(JsonFrames, WrittenFrameCarriesTheKioskJsonForm)
{
    gpb_kiosk::Size size;
    size.set_value(5);
    size.set_display_value("5 B");

    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    ASSERT_TRUE(GPBUtilities::writeJsonMessageNoWait(size, &device));
    ASSERT_GE(bytes.size(), 4);
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData()), static_cast<quint32>(bytes.size() - 4));
    const QByteArray text = bytes.mid(4);
    EXPECT_TRUE(text.contains('\n'));  // whitespace added
    EXPECT_EQ(QJsonDocument::fromJson(text).object(),
              QJsonObject({ { "value", "5" }, { "displayValue", "5 B" } }));

    gpb_kiosk::Size parsed;
    GPBUtilities::convertFromJson(&parsed, text);
    EXPECT_EQ(parsed.value(), 5u);
    GPBUtilities::convertFromJson(&parsed, "not json");
    GPBUtilities::convertFromJson(nullptr, text);

    QBuffer closed;
    EXPECT_FALSE(GPBUtilities::writeJsonMessageNoWait(size, &closed));
}

// The kiosk JSON form of each message, frame after frame on one device, is what the converter
// prints through the whole types of the generated pool.
TEST(JsonFrames, FramesPrintAsThroughTheWholeTypes)
{
    std::vector<std::unique_ptr<pb::Message>> messages;
    auto status = std::make_unique<gpb_kiosk::MsgWrapper>();
    status->set_msgtype(gpb_kiosk::clientStatusResp);
    status->mutable_clientstatusresp()->set_requestid(7);
    status->mutable_clientstatusresp()->set_clientstatusjson(R"json({"platform":"macOS (14.5.0)","quote":"\""})json");
    messages.push_back(std::move(status));
    auto state = std::make_unique<gpb_kiosk::MsgWrapper>();
    state->set_msgtype(gpb_kiosk::controllerState);
    for (const auto kind : { gpb_kiosk::KioskFileset_Status_INSTALLED, gpb_kiosk::KioskFileset_Status_INVALID }) {
        gpb_kiosk::KioskFileset* item = state->mutable_controllerstate()->add_fileset();
        item->set_fileset_revision_id(40 + kind);
        item->set_status(kind);
    }
    messages.push_back(std::move(state));
    // A kind this side does not know, kept among the unknown fields, and no kind at all.
    auto unknown = std::make_unique<gpb_kiosk::MsgWrapper>();
    unknown->mutable_verifyreq();
    unknown->GetReflection()->MutableUnknownFields(unknown.get())->AddVarint(99, 3);
    messages.push_back(std::move(unknown));
    messages.push_back(std::make_unique<gpb_kiosk::MsgWrapper>());
    // A message with an enum of its own at the top.
    auto fileset = std::make_unique<gpb_kiosk::KioskFileset>();
    fileset->set_fileset_revision_id(5);
    fileset->set_status(gpb_kiosk::KioskFileset_Status_DOWNLOADING);
    fileset->set_progress(0.5f);
    messages.push_back(std::move(fileset));
    // A large frame between small ones.
    auto large = std::make_unique<gpb_kiosk::MsgWrapper>();
    large->set_msgtype(gpb_kiosk::clientStatusResp);
    large->mutable_clientstatusresp()->set_clientstatusjson(std::string(600 * 1024, 'x'));
    messages.insert(messages.begin() + 1, std::move(large));

    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QByteArray expected;
    for (const std::unique_ptr<pb::Message>& message : messages) {
        SCOPED_TRACE(message->ShortDebugString().substr(0, 200));
        const QByteArray json = wholePrinted(*message);
        std::string text;
        ASSERT_TRUE(GPBUtilities::messageToJson(*message, &text));
        EXPECT_EQ(QByteArray::fromStdString(text), json);
        ASSERT_TRUE(GPBUtilities::writeJsonMessageNoWait(*message, &device));
        expected += frame(json);
    }
    EXPECT_EQ(bytes, expected);
}

// More shapes of envelope than the converter's narrowed types are kept for: each prints as
// through the whole types and parses back to itself, whether its narrowed type was kept or made
// again.
TEST(JsonFrames, ShapesBeyondTheKeptTypesPrintAndParseAsThroughTheWholeTypes)
{
    const pb::Descriptor* type = gpb_kiosk::MsgWrapper::descriptor();
    std::vector<const pb::FieldDescriptor*> payloads;
    for (int index = 0; index < type->field_count() && payloads.size() < 10; ++index) {
        if (type->field(index)->message_type())
            payloads.push_back(type->field(index));
    }
    ASSERT_EQ(payloads.size(), 10u);
    // Each shape twice, the second time after many others were made.
    for (int pass = 0; pass < 2; ++pass) {
        for (int shape = 0; shape < 1 << 10; shape += 1 + pass * 7) {
            gpb_kiosk::MsgWrapper message;
            if (shape % 3 != 0)
                message.set_msgtype(shape % 3 == 1 ? gpb_kiosk::verifyReq : gpb_kiosk::clientStatusResp);
            for (std::size_t bit = 0; bit < payloads.size(); ++bit) {
                if (shape & (1 << bit))
                    message.GetReflection()->MutableMessage(&message, payloads[bit]);
            }
            SCOPED_TRACE(message.ShortDebugString());
            std::string text;
            ASSERT_TRUE(GPBUtilities::messageToJson(message, &text));
            EXPECT_EQ(QByteArray::fromStdString(text), wholePrinted(message));
            gpb_kiosk::MsgWrapper parsed;
            ASSERT_TRUE(GPBUtilities::jsonToMessage(text, &parsed));
            EXPECT_EQ(parsed.SerializePartialAsString(), message.SerializePartialAsString());
        }
    }
}

// What the kiosk sends parses as through the whole types, with required fields optional: names
// spelt with escapes, enum values as numbers, as strings of numbers and unknown, keys of proto
// and of JSON spelling, unknown keys.
TEST(JsonFrames, TextsParseAsThroughTheWholeTypes)
{
    class WholeTypes : public pb::util::TypeResolver {
    public:
        pb::util::Status ResolveMessageType(const std::string& url, pb::Type* type) override
        {
            const pb::util::Status status = m_pool->ResolveMessageType(url, type);
            for (pb::Field& field : *type->mutable_fields())
                field.set_cardinality(field.cardinality() == pb::Field::CARDINALITY_REQUIRED
                                          ? pb::Field::CARDINALITY_OPTIONAL
                                          : field.cardinality());
            return status;
        }
        pb::util::Status ResolveEnumType(const std::string& url, pb::Enum* type) override
        {
            return m_pool->ResolveEnumType(url, type);
        }

    private:
        std::unique_ptr<pb::util::TypeResolver> m_pool { pb::util::NewTypeResolverForDescriptorPool(
            "type.googleapis.com", pb::DescriptorPool::generated_pool()) };
    } whole;
    pb::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;

    const struct {
        const char* text;
        bool kioskFileset;
    } cases[] = {
        { R"({"msgType":"clientStatusReq","clientStatusReq":{"requestId":1}})", false },
        { R"({"msgType":18,"clientStatusReq":{"requestId":2}})", false },
        { R"({"msgType":"16","verifyReq":{}})", false },
        { R"({"msg\u0054ype":"verifyReq","verify\u0052eq":{"requestId":3}})", false },
        { R"({"msgType":"noSuchKind","verifyReq":{"requestId":4}})", false },
        { R"({"msgType":"controllerState","unknownKey":[1,{"a":2}]})", false },
        { R"({"installReq":{"filesets":[{"filesetRevisionId":5,"status":"INSTALLED"},{"status":"REINSTALL"}]}})",
          false },
        { R"({"verifyReq":{"requestId":null}})", false },
        { R"({"msgType":"verifyReq",)", false },
        { R"({"fileset_revision_id":5,"status":"DOWNLOADING","progress":0.5})", true },
        { R"({"filesetRevisionId":6,"status":"NO_SUCH_STATUS"})", true },
        { R"({"filesetRevisionId":7,"status":-3})", true },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        const std::unique_ptr<pb::Message> parsed(item.kioskFileset
                                                      ? static_cast<pb::Message*>(new gpb_kiosk::KioskFileset)
                                                      : new gpb_kiosk::MsgWrapper);
        const std::unique_ptr<pb::Message> expected(parsed->New());
        std::string binary;
        const bool expectedOk
            = pb::util::JsonToBinaryString(&whole, "type.googleapis.com/" + parsed->GetDescriptor()->full_name(),
                                           item.text, &binary, options)
                  .ok()
            && expected->ParsePartialFromString(binary);
        EXPECT_EQ(GPBUtilities::jsonToMessage(item.text, parsed.get()), expectedOk);
        if (expectedOk) {
            EXPECT_EQ(parsed->SerializePartialAsString(), expected->SerializePartialAsString());
        }

        // The same through a frame.
        Device device(frame(QByteArray(item.text)));
        const std::unique_ptr<pb::Message> framed(parsed->New());
        EXPECT_EQ(GPBUtilities::readJsonMessageFromDevice(device.get(), *framed, false, 0),
                  expectedOk ? GPBUtilities::Ok : GPBUtilities::Error);
        if (expectedOk) {
            EXPECT_EQ(framed->SerializePartialAsString(), expected->SerializePartialAsString());
        }
    }
}

// ---- Reflection --------------------------------------------------------------------------

namespace {

// A schema built at run time: fields of every value kind, one carrying the header option.
class ReflectionSchema {
public:
    explicit ReflectionSchema(const std::string& package)
    {
        pb::FileDescriptorProto file;
        file.set_name(package + "/reflection_test.proto");
        file.set_package(package);
        auto* kindEnum = file.add_enum_type();
        kindEnum->set_name("Kind");
        auto* value = kindEnum->add_value();
        value->set_name("KIND_A");
        value->set_number(0);
        value = kindEnum->add_value();
        value->set_name("KIND_B");
        value->set_number(1);

        auto* outer = file.add_message_type();
        outer->set_name("Outer");
        auto* inner = outer->add_nested_type();
        inner->set_name("Inner");
        using F = pb::FieldDescriptorProto;
        int number = 0;
        auto add = [&](const char* name, F::Type type, F::Label label = F::LABEL_OPTIONAL) {
            auto* field = inner->add_field();
            field->set_name(name);
            field->set_number(++number);
            field->set_type(type);
            field->set_label(label);
            return field;
        };
        add("serial_number", F::TYPE_STRING)->mutable_options()->SetExtension(model::header_name, "Serial");
        add("client_name", F::TYPE_STRING);
        add("technology", F::TYPE_INT32);
        add("lastDate", F::TYPE_UINT32);
        add("count", F::TYPE_SINT32, F::LABEL_REQUIRED);
        add("size", F::TYPE_UINT64);
        add("offset", F::TYPE_INT64);
        add("ratio", F::TYPE_DOUBLE);
        add("scale", F::TYPE_FLOAT);
        add("flag", F::TYPE_BOOL);
        add("kind", F::TYPE_ENUM)->set_type_name("." + (package.empty() ? "" : package + ".") + "Kind");
        add("blob", F::TYPE_BYTES);
        add("ids", F::TYPE_UINT32, F::LABEL_REPEATED);
        add("names", F::TYPE_STRING, F::LABEL_REPEATED);
        add("child", F::TYPE_MESSAGE)->set_type_name("." + (package.empty() ? "" : package + ".") + "Outer");

        m_file = m_pool.BuildFile(file);
        EXPECT_NE(m_file, nullptr);
        m_inner = m_file->message_type(0)->nested_type(0);
    }

    std::unique_ptr<pb::Message> make() { return std::unique_ptr<pb::Message>(m_factory.GetPrototype(m_inner)->New()); }
    const pb::FieldDescriptor* field(const char* name) const { return m_inner->FindFieldByName(name); }

private:
    pb::DescriptorPool m_pool;
    pb::DynamicMessageFactory m_factory { &m_pool };
    const pb::FileDescriptor* m_file = nullptr;
    const pb::Descriptor* m_inner = nullptr;
};

// Answers every look-up with the context it was asked in.
class ContextEcho : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        return QString::fromUtf8(context) + QLatin1Char(':') + QString::fromUtf8(sourceText);
    }
};

} // namespace

TEST(Reflection, DisplayNamesAndTheirTranslationContext)
{
    ReflectionSchema packaged("a.b");
    ReflectionSchema bare("");
    auto message = packaged.make();

    EXPECT_EQ(GPBUtilities::displayName(packaged.field("serial_number")), "Serial");
    ContextEcho echo;
    QCoreApplication::installTranslator(&echo);
    EXPECT_EQ(GPBUtilities::displayName(packaged.field("serial_number")), "GPB_B_OUTER_INNER:Serial");
    EXPECT_EQ(GPBUtilities::displayName(bare.field("serial_number")), "GPB_UNKNOWN_OUTER_INNER:Serial");
    EXPECT_EQ(GPBUtilities::displayName(*message, "serial_number"), "GPB_B_OUTER_INNER:Serial");
    QCoreApplication::removeTranslator(&echo);

    EXPECT_EQ(GPBUtilities::displayName(*message, "client_name"), "Client Name");
    EXPECT_EQ(GPBUtilities::displayName(*message, "lastDate"), "LastDate");
    EXPECT_EQ(GPBUtilities::displayName(*message, "missing"), "");
    EXPECT_EQ(GPBUtilities::displayName(nullptr), "");
    EXPECT_EQ(GPBUtilities::fieldName(*message, 2), "client_name");
    EXPECT_EQ(GPBUtilities::fieldName(*message, 99), "");
    EXPECT_EQ(GPBUtilities::addCaps("  one  two_three "), "One Two_three");
    EXPECT_EQ(GPBUtilities::underscoresToSpaces("a_b__c"), "a b  c");

    const auto singular = GPBUtilities::fieldList(*message, false);
    const auto all = GPBUtilities::fieldList(*message, true);
    EXPECT_EQ(all.size(), singular.size() + 2);
    ASSERT_GE(singular.size(), 2);
    EXPECT_EQ(singular[1], qMakePair(QString("client_name"), QString("Client Name")));
    EXPECT_EQ(all.last().first, "child");
}

TEST(Reflection, ValuesByKind)
{
    ReflectionSchema schema("a.b");
    auto message = schema.make();
    const pb::Reflection* reflection = message->GetReflection();
    auto value = [&](const char* name) {
        return GPBUtilities::valueFromField(reflection, *message, schema.field(name));
    };

    // Unset optional fields give nothing; an unset required one gives its default.
    EXPECT_FALSE(value("technology").isValid());
    EXPECT_EQ(value("count"), QVariant(0));

    GPBUtilities::setFieldValue(reflection, *message, schema.field("technology"), 2);
    GPBUtilities::setFieldValue(reflection, *message, schema.field("lastDate"),
                                QDateTime::fromSecsSinceEpoch(1700000000));
    GPBUtilities::setFieldValue(reflection, *message, schema.field("count"), "-12");
    GPBUtilities::setFieldValue(reflection, *message, schema.field("size"), QVariant(quint64(1) << 40));
    GPBUtilities::setFieldValue(reflection, *message, schema.field("offset"), -7);
    GPBUtilities::setFieldValue(reflection, *message, schema.field("ratio"), 0.25);
    GPBUtilities::setFieldValue(reflection, *message, schema.field("scale"), 1.5f);
    GPBUtilities::setFieldValue(reflection, *message, schema.field("flag"), true);
    GPBUtilities::setFieldValue(reflection, *message, schema.field("kind"), 1);
    GPBUtilities::setFieldValue(reflection, *message, schema.field("blob"), "hi");
    GPBUtilities::setFieldValue(reflection, *message, schema.field("client_name"), QString::fromUtf8("Zoë"));
    GPBUtilities::setFieldValue(reflection, *message, schema.field("ids"), QVariantList { 3, 4u, "5" });
    GPBUtilities::setFieldValue(reflection, *message, schema.field("names"), QVariantList { "x" });
    GPBUtilities::setFieldValue(reflection, *message, schema.field("child"), 1);

    EXPECT_EQ(value("technology"), QVariant(QString("CDMA")));
    EXPECT_EQ(value("lastDate"), QVariant(QDateTime::fromSecsSinceEpoch(1700000000)));
    EXPECT_EQ(value("count"), QVariant(-12));
    EXPECT_EQ(value("size"), QVariant(quint64(1) << 40));
    EXPECT_EQ(value("offset"), QVariant(qint64(-7)));
    EXPECT_EQ(value("ratio"), QVariant(0.25));
    EXPECT_EQ(value("scale"), QVariant(1.5f));
    EXPECT_EQ(value("flag"), QVariant(true));
    EXPECT_FALSE(value("kind").isValid());  // enums are not set from a variant
    EXPECT_EQ(value("blob"), QVariant(QByteArray("aGk=")));
    EXPECT_EQ(value("client_name"), QVariant(QString::fromUtf8("Zoë")));
    EXPECT_FALSE(value("ids").isValid());
    EXPECT_FALSE(value("child").isValid());
    ASSERT_EQ(reflection->FieldSize(*message, schema.field("ids")), 3);
    EXPECT_EQ(reflection->GetRepeatedUInt32(*message, schema.field("ids"), 2), 5u);
    EXPECT_EQ(reflection->FieldSize(*message, schema.field("names")), 0);

    reflection->SetEnumValue(message.get(), schema.field("kind"), 1);
    EXPECT_EQ(value("kind"), QVariant(QString("KIND_B")));

    const QVariantMap map = GPBUtilities::variantMapFromMessage(*message);
    EXPECT_EQ(map.value("technology"), QVariant(QString("CDMA")));
    EXPECT_EQ(map.value("kind"), QVariant(QString("KIND_B")));
    EXPECT_FALSE(map.contains("ids"));
    EXPECT_FALSE(map.contains("serial_number"));
    EXPECT_EQ(map.size(), 11);
}

TEST(Reflection, CheckIntValue)
{
    ReflectionSchema schema("a.b");
    const pb::FieldDescriptor* technology = schema.field("technology");
    const pb::FieldDescriptor* date = schema.field("lastDate");
    const pb::FieldDescriptor* plain = schema.field("count");
    EXPECT_EQ(BV::checkIntValue(technology, qint32(0)), QVariant(QString("None")));
    EXPECT_EQ(BV::checkIntValue(technology, qint32(1)), QVariant(QString("GSM")));
    EXPECT_EQ(BV::checkIntValue(technology, qint32(2)), QVariant(QString("CDMA")));
    EXPECT_EQ(BV::checkIntValue(technology, qint32(3)), QVariant(qint32(3)));
    EXPECT_EQ(BV::checkIntValue(date, quint32(0)), QVariant(QString("-")));
    EXPECT_EQ(BV::checkIntValue(date, quint32(1700000000)), QVariant(QDateTime::fromSecsSinceEpoch(1700000000)));
    EXPECT_EQ(BV::checkIntValue(plain, quint32(4000000000u)), QVariant(quint32(4000000000u)));
    EXPECT_EQ(BV::checkIntValue(plain, qint32(-3)).metaType().id(), QMetaType::Int);
}
