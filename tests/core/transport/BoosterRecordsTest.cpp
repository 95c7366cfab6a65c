// The request, reply and server-reply records: their bytes on the wire, the code predicates and
// the name table.

#include "core/transport/BoosterRecords.h"

#include "core/foundation/MachineFacts.h"
#include "core/foundation/Utilities.h"
#include "core/foundation/Ucgid.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace BV;

namespace {

QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

QByteArray bytesOf(const BoosterRequest& request)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    EXPECT_EQ(request.toStream(stream), 32);
    return bytes;
}

QByteArray bytesOf(const BoosterReply& reply, int expectedSize)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    EXPECT_EQ(reply.toStream(stream), expectedSize);
    return bytes;
}

class VersionFixture : public BV::MachineFacts {
public:
    VersionFixture(quint32 major, quint32 minor)
        : m_version { major, minor }
    {
    }
    SystemVersion systemVersion() const override { return m_version; }
    QString serialNumber() const override { return QString(); }

private:
    SystemVersion m_version;
};

const ucgid_t kUser = ucgid_t::from_2_uint32(0x89abcdef, 0x00000001);

struct GoldenCase {
    const char* what;
    BoosterRequest request;
    const char* bytes;
};

// The user id's halves, as ucgid_t splits them.
struct UserHalves {
    quint32 low = 0;
    quint32 high = 0;
    UserHalves() { kUser.to_2_uint32(low, high); }
};
const UserHalves kHalves;

BoosterRequest record(quint32 code, quint8 platform, quint8 kind, quint32 word2, quint32 word4, quint32 word5,
                      quint32 word6, quint32 word7)
{
    BoosterRequest r;
    r.requestType = code;
    r.platform = platform;
    r.kind = kind;
    r.versionUserId = word2;
    r.word4 = word4;
    r.word5 = word5;
    r.word6 = word6;
    r.word7 = word7;
    return r;
}

// Body length 0x12, word 7 the user id's low half.
BoosterRequest logonRequest()
{
    return record(BR_SERVER_LOGON_2, 'r', 0, 0, 0, 0, 0x12, kHalves.low);
}

// A user manifest: the owner's id in words 4 and 7, the CRC of the copy held in word 5, 1 in word 6.
BoosterRequest downloadRequest()
{
    return record(BR_REQUEST_DOWNLOAD_FILE_2, 'r', kREQUEST_USER_MANIFEST, 0, kHalves.low, 0xcafef00d, 1, kHalves.high);
}

// Three entries; the user id in words 2 and 6.
BoosterRequest allFilesRequest()
{
    return record(BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'r', kREQUEST_DATA_FORK, kHalves.low, 3, 0, kHalves.high, 0);
}

// Body length in words 4 and 6; the user id in words 2 and 7; no platform byte.
BoosterRequest statusRequest()
{
    return record(BR_SERVER_SEND_FS_STATUS, 0, 0, kHalves.low, 0x0102, 0, 0x0102, kHalves.high);
}

} // namespace

TEST(BoosterRequest, GoldenBytes)
{
    const GoldenCase cases[] = {
        { "F2BL logon", logonRequest(),
          "42 72 56 61 46 32 42 4c 00 00 00 00 72 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 89 ab cd ef" },
        { "dlFI user manifest", downloadRequest(),
          "42 72 56 61 64 6c 46 49 00 00 00 00 72 4d 00 00 89 ab cd ef ca fe f0 0d 00 00 00 01 00 00 00 01" },
        { "dLAF three entries", allFilesRequest(),
          "42 72 56 61 64 4c 41 46 89 ab cd ef 72 44 00 00 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 00" },
        { "ssV2 status", statusRequest(),
          "42 72 56 61 73 73 56 32 89 ab cd ef 00 00 00 00 00 00 01 02 00 00 00 00 00 00 01 02 00 00 00 01" },
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = bytesOf(c.request);
        EXPECT_EQ(hex(bytes), QByteArray(c.bytes));

        QBuffer device;
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        QDataStream stream(&device);
        BoosterRequest back;
        back.magic = 0;
        ASSERT_EQ(back.fromStream(stream), 32);
        EXPECT_EQ(bytesOf(back), bytes);
    }
}

TEST(BoosterRequest, DefaultRecordAndPaddingBytes)
{
    const BoosterRequest fresh;
    EXPECT_EQ(hex(bytesOf(fresh)),
              "42 72 56 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(fresh.getSize(), 32);

    // Bytes 14 and 15 are ignored when read; a little-endian stream still gets big-endian records.
    QByteArray wire = bytesOf(logonRequest());
    wire[14] = '\x5a';
    wire[15] = '\xa5';
    QBuffer device(&wire);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    stream.setByteOrder(QDataStream::LittleEndian);
    BoosterRequest back;
    ASSERT_EQ(back.fromStream(stream), 32);
    EXPECT_EQ(back.requestType, quint32(BR_SERVER_LOGON_2));
    EXPECT_EQ(back.word7, 0x89abcdefu);
    EXPECT_EQ(stream.byteOrder(), QDataStream::LittleEndian);
}

TEST(BoosterRequest, ShortOrClosedDeviceReadsNothing)
{
    QByteArray wire = bytesOf(logonRequest()).left(31);
    QBuffer device(&wire);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    BoosterRequest unread;
    unread.requestType = 7;
    EXPECT_EQ(unread.fromStream(stream), 0);
    EXPECT_EQ(unread.requestType, 7u);
    EXPECT_EQ(device.pos(), 0);

    device.close();
    EXPECT_EQ(unread.fromStream(stream), 0);
    QDataStream detached;
    EXPECT_EQ(unread.fromStream(detached), 0);
}

TEST(BoosterRequest, CodePredicates)
{
    struct Case {
        quint32 code;
        quint8 kind;
        quint32 magic;
        bool valid;
        bool reply2;
        bool worker;
        int version;
    };
    const quint32 M = kBoosterMagic;
    const Case cases[] = {
        { BR_REQUEST_GET_FS_PROPERTIES_LIST, 'P', M, true, true, true, 2 },
        { BR_REQUEST_DOWNLOAD_FILE_2, 'D', M, true, true, true, 2 },
        { BR_REQUEST_DOWNLOAD_FILE_2, 'M', M, true, true, false, 2 },
        { BR_REQUEST_DOWNLOAD_FILE_2, 'X', M, false, true, true, 2 },
        { BR_REQUEST_DOWNLOAD_FILE_2, 0, M, false, true, true, 2 },
        { BR_REQUEST_DOWNLOAD_FILE, 'I', M, true, false, false, 1 },
        { BR_REQUEST_DOWNLOAD_FILE, 'R', M, true, false, true, 1 },
        { BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'D', M, true, true, true, 2 },
        { BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'S', M, true, true, false, 2 },
        { BR_REQUEST_FILE_INFO_2, 'F', M, true, true, false, 2 },
        { BR_REQUEST_FILE_INFO, 'Z', M, false, false, false, 1 },
        { BR_SERVER_SEND_TICKLE, 'X', M, true, false, false, 1 },
        { BR_SERVER_SEND_TICKLE, 0, fourCharCode("BrVb"), false, false, false, 1 },
        { fourCharCode("zzzz"), 0, M, true, false, false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Utilities::getRequestText(c.code).toStdString() << " kind " << int(c.kind));
        BoosterRequest r;
        r.requestType = c.code;
        r.kind = c.kind;
        r.magic = c.magic;
        EXPECT_EQ(r.isValid(), c.valid);
        EXPECT_EQ(r.needsReply2(), c.reply2);
        EXPECT_EQ(r.needsWorkerThread(), c.worker);
        EXPECT_EQ(r.getReplyVersion(), c.version);
    }
}

TEST(BoosterRequest, NatsCompatibleCodes)
{
    const quint32 bus[] = { BR_SERVER_LOGON_2, BR_GET_KIOSK_CATEGORY_LIST, BR_GET_KIOSK_FILESET_INFO_LIST,
                            BR_SERVER_SEND_IDENTITY, BR_SERVER_IMAGING_LOGON, BR_SERVER_GET_RESTRICTIONS,
                            BR_SERVER_SEND_TICKLE, BR_SERVER_SEND_SOFTWARE_UPDATE_LIST, BR_REQUEST_DOWNLOAD_FILE_2,
                            BR_SERVER_SEND_FULL_STATUS_2, BR_SERVER_SEND_FS_STATUS };
    for (quint32 code : bus)
        EXPECT_TRUE(isNatsCompatible(code)) << Utilities::getRequestRawText(code).toStdString();
    const quint32 direct[] = { BR_REQUEST_FILE_INFO_2, BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES,
                               BR_REQUEST_GET_FS_PROPERTIES_LIST, BR_REQUEST_DOWNLOAD_FILE, BR_SESSION_INIT, 0 };
    for (quint32 code : direct)
        EXPECT_FALSE(isNatsCompatible(code)) << code;
}

TEST(BoosterRequest, DebugString)
{
    BoosterRequest r;
    r.requestType = BR_SERVER_SEND_TICKLE;
    r.versionUserId = 7;
    EXPECT_EQ(r.debugString(), "[type=BR_SERVER_SEND_TICKLE - code=1112962155 - version/userID=7]");
    r.requestType = 0;
    EXPECT_EQ(r.debugString(), "[type=request type 0 not defined. If DB access needed by a new request, then put "
                               "in needsDB() - code=0 - version/userID=7]");
}

TEST(BoosterReply, VersionTwoLengthAboveFourGiBSplitsIntoTwoWords)
{
    BoosterRequest request;
    request.requestType = BR_REQUEST_DOWNLOAD_FILE_2;
    BoosterReply reply(request);
    ASSERT_EQ(reply.getReplyVersion(), BoosterReply::REPLY_V2);
    reply.setDataLength((quint64(1) << 32) + 5);
    reply.crc = 0x11223344;

    const QByteArray bytes = bytesOf(reply, BoosterReply::v2Size_);
    EXPECT_EQ(hex(bytes.mid(12, 4)), "00 00 00 05");
    EXPECT_EQ(hex(bytes.mid(20, 4)), "00 00 00 01");
    EXPECT_EQ(hex(bytes.mid(28, 4)), "11 22 33 44");

    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    BoosterReply back(BoosterReply::REPLY_V2);
    ASSERT_EQ(back.fromStream(stream), 44);
    EXPECT_EQ(back.dataLength(), (quint64(1) << 32) + 5);
    EXPECT_EQ(back.crc, 0x11223344u);
}

TEST(BoosterReply, VersionOneBytesAndReadingItAsVersionTwo)
{
    // A reply carries the platform constant of the running system: 't' for version 12.
    const VersionFixture monterey(12, 6);
    BV::MachineFacts::setCurrent(&monterey);
    BoosterRequest request;
    request.requestType = BR_SERVER_SEND_TICKLE;
    BoosterReply reply(request);
    BV::MachineFacts::setCurrent(nullptr);
    reply.status = -5;
    reply.setDataLength((quint64(1) << 32) + 9);  // version 1 keeps the low half only

    const QByteArray bytes = bytesOf(reply, BoosterReply::v1Size_);
    EXPECT_EQ(hex(bytes), "42 72 56 61 42 56 74 6b 00 00 00 01 00 00 00 09 ff fb 74 00");
    EXPECT_EQ(reply.dataLength(), 9u);

    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    BoosterReply asTwo(BoosterReply::REPLY_V2);
    EXPECT_EQ(asTwo.fromStream(stream), 0);
    BoosterReply asOne(BoosterReply::REPLY_V1);
    ASSERT_EQ(asOne.fromStream(stream), 20);
    EXPECT_EQ(asOne.status, -5);
    EXPECT_EQ(asOne.platform, 't');
    EXPECT_EQ(asOne.one, 1u);
}

TEST(BoosterReply, ReplyVersionFollowsTheCode)
{
    struct Case {
        quint32 code;
        BoosterReply::REPLY_VERSION stored;
        BoosterReply::REPLY_VERSION expected;
    };
    const Case cases[] = {
        { BR_REQUEST_DOWNLOAD_FILE, BoosterReply::REPLY_V2, BoosterReply::REPLY_V1 },
        { BR_REQUEST_FILE_INFO, BoosterReply::REPLY_V2, BoosterReply::REPLY_V1 },
        { BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, BoosterReply::REPLY_V1, BoosterReply::REPLY_V2 },
        { BR_REQUEST_DOWNLOAD_FILE_2, BoosterReply::REPLY_V1, BoosterReply::REPLY_V2 },
        { BR_REQUEST_FILE_INFO_2, BoosterReply::REPLY_V1, BoosterReply::REPLY_V2 },
        // "FSpt" keeps whatever the reply holds, although its request implies version 2.
        { BR_REQUEST_GET_FS_PROPERTIES_LIST, BoosterReply::REPLY_V1, BoosterReply::REPLY_V1 },
        { BR_SERVER_SEND_TICKLE, BoosterReply::REPLY_V2, BoosterReply::REPLY_V2 },
    };
    for (const Case& c : cases) {
        BoosterReply reply(c.stored);
        reply.requestType = c.code;
        EXPECT_EQ(reply.getReplyVersion(), c.expected) << Utilities::getRequestRawText(c.code).toStdString();
        EXPECT_EQ(reply.size(), c.expected == BoosterReply::REPLY_V2 ? 44 : 20);
    }

    BoosterRequest properties;
    properties.requestType = BR_REQUEST_GET_FS_PROPERTIES_LIST;
    properties.magic = fourCharCode("XXXX");
    EXPECT_EQ(properties.getReplyVersion(), 2);
    const BoosterReply reply(properties);
    EXPECT_EQ(reply.getReplyVersion(), BoosterReply::REPLY_V2);
    EXPECT_EQ(reply.magic, properties.magic);
    EXPECT_EQ(reply.platform, 'i');
}

TEST(ServerReply, StreamsBigEndianAndThrowsOnShortData)
{
    BoosterRequest request;
    request.requestType = BR_SERVER_SEND_FS_STATUS;
    serverReply reply(request);
    reply.words[5] = 42;
    reply.words[6] = 2;

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << reply;
    }
    ASSERT_EQ(bytes.size(), 56);
    EXPECT_EQ(hex(bytes.left(8)), "42 72 56 61 73 73 56 32");
    EXPECT_EQ(hex(bytes.mid(20, 8)), "00 00 00 2a 00 00 00 02");

    serverReply back;
    QDataStream in(bytes);
    in >> back;
    EXPECT_EQ(back.words, reply.words);

    // The request path reads raw bytes and converts them itself.
    serverReply raw;
    std::memcpy(raw.words.data(), bytes.constData(), 56);
    raw.ntoh();
    EXPECT_EQ(raw.magic(), kBoosterMagic);
    EXPECT_EQ(raw.requestType(), quint32(BR_SERVER_SEND_FS_STATUS));
    raw.hton();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(raw.words.data()), 56), bytes);

    EXPECT_EQ(serverReply().magic(), 0u);

    QDataStream shortStream(bytes.left(55));
    try {
        shortStream >> back;
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to read serverReply.");
    }

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QDataStream cannotWrite(&readOnly);
    try {
        cannotWrite << reply;
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to serialise serverReply to stream");
    }
}
