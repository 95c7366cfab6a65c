// The 48-byte file entry of a whole-fileset request: its bytes on the wire and its log lines.

#include "core/transport/ServerWorkItemNetwork.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using BV::ServerWorkItemNetwork;

namespace {

ServerWorkItemNetwork sampleWorkItem()
{
    ServerWorkItemNetwork entry;
    entry.fileNum = 0x01020304;
    entry.version = 0x0a0b0c0d;
    entry.fork = 'R';
    entry.fileOffset = 0x1122334455667788LL;
    entry.requestType = 0x64414c46;
    entry.fileSize = 0x0000000500000006LL;
    entry.fileCRC = 0xdeadbeef;
    return entry;
}

TEST(ServerWorkItemNetwork, WireBytesAreBigEndianWithTheLowWordOfEach64BitValueFirst)
{
    const QByteArray bytes = sampleWorkItem().wireBytes();
    ASSERT_EQ(bytes.size(), 48);
    EXPECT_EQ(bytes.toHex(' '),
              QByteArray("00 00 00 00 01 02 03 04 0a 0b 0c 0d 52 00 00 00 00 00 00 00 00 00 00 00 "
                         "55 66 77 88 11 22 33 44 64 41 4c 46 00 00 00 06 00 00 00 05 de ad be ef"));
}

TEST(ServerWorkItemNetwork, HtonThenNtohGivesTheEntryBack)
{
    ServerWorkItemNetwork entry = sampleWorkItem();
    entry.hton();
    EXPECT_NE(entry.fileNum, sampleWorkItem().fileNum);
    entry.ntoh();
    EXPECT_EQ(entry.fileNum, sampleWorkItem().fileNum);
    EXPECT_EQ(entry.fileOffset, sampleWorkItem().fileOffset);
    EXPECT_EQ(entry.fileSize, sampleWorkItem().fileSize);

    const ServerWorkItemNetwork read = ServerWorkItemNetwork::fromWireBytes(sampleWorkItem().wireBytes().constData());
    EXPECT_EQ(read.fileNum, 0x01020304u);
    EXPECT_EQ(read.version, 0x0a0b0c0du);
    EXPECT_EQ(read.fork, 'R');
    EXPECT_EQ(read.fileOffset, 0x1122334455667788LL);
    EXPECT_EQ(read.requestType, 0x64414c46u);
    EXPECT_EQ(read.fileSize, 0x0000000500000006LL);
    EXPECT_EQ(read.fileCRC, 0xdeadbeefu);
}

TEST(ServerWorkItemNetwork, NegativeOffsetsSurviveTheTrip)
{
    ServerWorkItemNetwork entry;
    entry.fileOffset = -2;
    EXPECT_EQ(ServerWorkItemNetwork::fromWireBytes(entry.wireBytes().constData()).fileOffset, -2);
}

TEST(ServerWorkItemNetwork, PrintLogsSixDebugLines)
{
    bvtest::LogCapture log(DEBUG);
    ServerWorkItemNetwork entry;
    entry.fileNum = 7;
    entry.fileOffset = 100;
    entry.requestType = 0;
    entry.fileSize = 300;
    entry.fileCRC = 42;
    entry.print();
    EXPECT_EQ(log.messagesOf("DEBUG"), (QStringList { "ServerWorkItemNetwork:", "   fileNum:7", "   fileOffset:100",
                                                       "   requestType:0", "   fileSize:300", "   fileCRC:42" }));
}

} // namespace
