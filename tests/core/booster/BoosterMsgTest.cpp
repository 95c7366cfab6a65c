// The engine's message records: one id counter for every message and incoming request, the
// incoming request's line, and the content queue of outgoing messages.

#include "core/booster/BoosterMsg.h"

#include "core/transport/RequestCodes.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <vector>

namespace {

using BV::BoosterRequestIn;
using BV::BoosterRequestOut;

TEST(BoosterMsg, IdsCountFromOneAcrossIncomingAndOutgoingRequests)
{
    const BoosterRequestIn first(4, 9, QHostAddress(QStringLiteral("127.0.0.1")));
    const BoosterRequestOut second(9);
    const BoosterRequestOut third(first);
    const BoosterRequestIn fourth(4, 9, QHostAddress());

    EXPECT_EQ(first.reqId, 1u);
    EXPECT_EQ(second.msgId, 2u);
    EXPECT_EQ(third.msgId, 3u);
    EXPECT_EQ(fourth.reqId, 4u);
    EXPECT_EQ(first.replyReqId, first.reqId);
}

TEST(BoosterMsg, IncomingRequestStartsEmptyAndDescribesItselfInOneLine)
{
    BoosterRequestIn request(-3, 77, QHostAddress(QStringLiteral("10.1.2.3")));
    EXPECT_EQ(request.header.magic, BV::kBoosterMagic);
    EXPECT_EQ(request.header.requestType, 0u);
    EXPECT_EQ(request.header.word4, 0u);
    EXPECT_TRUE(request.payload.isEmpty());
    EXPECT_EQ(request.peerAddress, QHostAddress(QStringLiteral("10.1.2.3")));
    EXPECT_EQ(request.replyMsgSvcId, -3);
    EXPECT_TRUE(request.arrivalTime.isValid());
    EXPECT_EQ(request.arrivalTime.timeSpec(), Qt::UTC);
    EXPECT_FALSE(request.completionTime.isValid());
    EXPECT_FALSE(request.completed);

    request.header.requestType = BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    EXPECT_EQ(request.requestInfo(),
              QStringLiteral("msgSvcId=-3 socketId=77 reqId=%1 reqType=1682719046(dLAF)").arg(request.reqId));
}

TEST(BoosterMsg, OutgoingRequestCopiesTheIncomingHeaderSocketAndPayload)
{
    BoosterRequestIn incoming(1, 42, QHostAddress());
    incoming.header.requestType = BV::BR_REQUEST_DOWNLOAD_FILE_2;
    incoming.header.versionUserId = 7;
    incoming.header.platform = 3;
    incoming.header.kind = 'D';
    incoming.header.word4 = 11;
    incoming.header.word5 = 12;
    incoming.header.word6 = 13;
    incoming.header.word7 = 14;

    const BoosterRequestOut empty(incoming);
    EXPECT_EQ(empty.contentSize(), 0u);
    EXPECT_EQ(empty.socketId, 42u);
    EXPECT_EQ(empty.requestType, BV::BR_REQUEST_DOWNLOAD_FILE_2);
    EXPECT_EQ(empty.versionUserId, 7u);
    EXPECT_EQ(empty.platform, 3u);
    EXPECT_EQ(empty.kind, 'D');
    EXPECT_EQ(std::vector<quint32>({ empty.word4, empty.word5, empty.word6, empty.word7 }),
              std::vector<quint32>({ 11, 12, 13, 14 }));

    incoming.payload = "payload";
    BoosterRequestOut withPayload(incoming);
    incoming.payload.clear();
    EXPECT_EQ(withPayload.contentSize(), 7u);
    const BV::BoosterWriterQueue writers = withPayload.releaseContentWriters();
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers.front()->totalSize(), 7u);

    const BoosterRequestOut fresh(5);
    EXPECT_EQ(fresh.magic, BV::kBoosterMagic);
    EXPECT_EQ(fresh.requestType, 0u);
    EXPECT_EQ(fresh.socketId, 5u);
    EXPECT_EQ(fresh.contentSize(), 0u);
}

TEST(BoosterMsg, ContentQueueKeepsOrderHandsOverAndDestroysReplacedWriters)
{
    const QString path = bvtest::testPath(QStringLiteral("content.bin"));
    ASSERT_TRUE(bvtest::writeFile(path, QByteArray(300, 'f')));

    BV::BoosterMsgOut message;
    message.addContent("12345");
    message.addContentWriter(std::make_unique<BV::BoosterWriterFromFile>(path, 100, 0));
    message.addContent(QByteArray(20, 'z'));
    EXPECT_EQ(message.contentSize(), 5u + 200u + 20u);

    BV::BoosterWriterQueue released = message.releaseContentWriters();
    EXPECT_EQ(message.contentSize(), 0u);
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[0]->totalSize(), 5u);
    EXPECT_EQ(released[1]->totalSize(), 200u);
    EXPECT_EQ(released[2]->totalSize(), 20u);

    // Putting a queue in place destroys the writers it replaces.
    int destroyed = 0;
    auto watched = std::make_unique<BV::BoosterWriterFromFile>(path, 0, 0);
    watched->completionCallback([&destroyed] { ++destroyed; });
    message.addContentWriter(std::move(watched));
    message.contentWriters(std::move(released));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(message.contentSize(), 225u);
}

} // namespace
