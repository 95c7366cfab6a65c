#include "core/system/ClientFingerprint.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/Utilities.h"

#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using BV::ClientFingerprint;
using BV::FingerprintHandler;

// SHA-1 of "1" and of "2": the stored values known to be wrong.
const QString kMacEmpty = QStringLiteral("356a192b7913b04c54574d18c28d46e6395428ab");
const QString kWinEmpty = QStringLiteral("da4b9237bacccdf19c0760cab7aec4a8359010b0");
// SHA-1 of "C02ZK1ABMD6R1", the fingerprint of the fixture's serial number.
const QString kGenerated = QStringLiteral("e7431e01f718fc2cde82f44a1ebdb040aa78d883");

class SerialNumber : public BV::MachineFacts {
public:
    SerialNumber() { BV::MachineFacts::setCurrent(this); }
    ~SerialNumber() override { BV::MachineFacts::setCurrent(nullptr); }
    SystemVersion systemVersion() const override { return {}; }
    QString serialNumber() const override { return QStringLiteral("C02ZK1ABMD6R"); }
};

// Counts the generated fingerprints.
class CountingFingerprint : public ClientFingerprint {
public:
    QString generate() override
    {
        ++generated;
        return ClientFingerprint::generate();
    }
    std::atomic<int> generated { 0 };
};

std::atomic<bool> s_imaging { false };

class ClientFingerprintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = bvtest::testPath("fingerprint.log");
        dlog_init(m_log, INFO, false, "CLIENT");
        ClientFingerprint::setImagingModeSource([] { return s_imaging.load(); });
    }
    void TearDown() override { ClientFingerprint::setImagingModeSource(nullptr); }

    // The system-wide store of "Brevane"/"Client", read afresh.
    static std::unique_ptr<QSettings> store()
    {
        return BV::Utilities::localSettings(QSettings::SystemScope, QStringLiteral("Brevane"), QStringLiteral("Client"));
    }
    static void storeValue(const QString& value)
    {
        store()->setValue(QStringLiteral("ClientMachineFingerprint"), value);
    }
    static QVariant storedValue() { return store()->value(QStringLiteral("ClientMachineFingerprint")); }

    QList<QByteArray> fatalLines() const
    {
        QList<QByteArray> lines;
        for (const QByteArray& message : bvtest::logMessages(m_log))
            if (message.startsWith("FATAL|"))
                lines.append(message);
        return lines;
    }

    SerialNumber m_serial;
    QString m_log;
};

TEST_F(ClientFingerprintTest, NothingStoredGeneratesOnceAndKeepsTheCachedValue)
{
    CountingFingerprint fingerprint;
    EXPECT_EQ(fingerprint.getMachineFingerprint(), kGenerated);
    EXPECT_EQ(fingerprint.generated, 1);
    EXPECT_EQ(storedValue().toString(), kGenerated);
    EXPECT_EQ(store()->fileName(), bvtest::testPath("etc/xdg/Brevane/Client.conf"));

    // The cache answers: a change of the store by someone else is not seen.
    storeValue(QStringLiteral("changed-elsewhere"));
    EXPECT_EQ(fingerprint.getMachineFingerprint(), kGenerated);
    EXPECT_EQ(fingerprint.generated, 1);
    EXPECT_TRUE(fatalLines().isEmpty());

    // A new handler reads the store.
    CountingFingerprint later;
    EXPECT_EQ(later.getMachineFingerprint(), QStringLiteral("changed-elsewhere"));
    EXPECT_EQ(later.generated, 0);
}

TEST_F(ClientFingerprintTest, KnownBadDigestsAreReplacedWithAFatalLine)
{
    for (const QString& bad : { kMacEmpty, kWinEmpty }) {
        storeValue(bad);
        CountingFingerprint fingerprint;
        EXPECT_EQ(fingerprint.getMachineFingerprint(), kGenerated) << qPrintable(bad);
        EXPECT_EQ(fingerprint.generated, 1);
        EXPECT_EQ(storedValue().toString(), kGenerated);
    }
    const QList<QByteArray> expected {
        "FATAL|Detected a known bad stored fingerprint: " + kMacEmpty.toUtf8() + ". A new fingerprint will generated.",
        "FATAL|Detected a known bad stored fingerprint: " + kWinEmpty.toUtf8() + ". A new fingerprint will generated.",
    };
    EXPECT_EQ(fatalLines(), expected);

    // Case matters: an upper-case digest is an ordinary stored value.
    storeValue(kMacEmpty.toUpper());
    CountingFingerprint upper;
    EXPECT_EQ(upper.getMachineFingerprint(), kMacEmpty.toUpper());
    EXPECT_EQ(upper.generated, 0);
}

TEST_F(ClientFingerprintTest, ImagingModeAcceptsOnlyTheImagingPrefix)
{
    s_imaging = true;
    const struct {
        const char* stored;
        bool kept;
    } table[] = {
        { "ivs-0042", true },
        { "IVS-0042", false },  // the prefix is case-sensitive
        { "0123456789abcdef0123456789abcdef01234567", false },
        { "", false },
    };
    for (const auto& row : table) {
        storeValue(QString::fromLatin1(row.stored));
        CountingFingerprint fingerprint;
        EXPECT_EQ(fingerprint.getMachineFingerprint(), row.kept ? QString::fromLatin1(row.stored) : kGenerated)
            << row.stored;
        EXPECT_EQ(fingerprint.generated, row.kept ? 0 : 1) << row.stored;
    }
    // Nothing stored: the line names the empty value.
    EXPECT_EQ(fatalLines().size(), 3);
    EXPECT_EQ(fatalLines().last(), "FATAL|Detected a known bad stored fingerprint: . A new fingerprint will generated.");

    // What it stores itself does not count in imaging mode either: every call computes anew.
    CountingFingerprint fingerprint;
    fingerprint.getMachineFingerprint();
    fingerprint.getMachineFingerprint();
    EXPECT_EQ(fingerprint.generated, 2);
}

TEST_F(ClientFingerprintTest, MarkerFileClearsTheStoredValue)
{
    const QString folder = bvtest::testPath("program");
    QDir().mkpath(folder);
    FingerprintHandler::setMarkerFolderForTests(folder);

    CountingFingerprint fingerprint;
    fingerprint.setStoredFingerprint(QStringLiteral("ivs-old"));
    fingerprint.processClearFingerprintFile(); // no marker: nothing happens
    EXPECT_EQ(storedValue().toString(), QStringLiteral("ivs-old"));

    const QString marker = folder + QStringLiteral("/bvcld.clearfingerprint");
    ASSERT_TRUE(bvtest::writeFile(marker, "x"));
    fingerprint.processClearFingerprintFile();
    EXPECT_FALSE(QFile::exists(marker));
    // The key stays, with the empty text.
    EXPECT_TRUE(store()->contains(QStringLiteral("ClientMachineFingerprint")));
    EXPECT_EQ(storedValue().toString(), QString());
    EXPECT_EQ(fingerprint.getStoredFingerprint(), QString());

    EXPECT_EQ(fingerprint.getMachineFingerprint(), kGenerated);
    EXPECT_EQ(fingerprint.generated, 1);

    bool infoLogged = false;
    for (const QByteArray& message : bvtest::logMessages(m_log))
        infoLogged |= message == "INFO|file bvcld.clearfingerprint exists, will recompute fingerprint";
    EXPECT_TRUE(infoLogged);
}

TEST_F(ClientFingerprintTest, ConcurrentCallersShareOneGeneratedValue)
{
    s_imaging = false;
    CountingFingerprint fingerprint;
    std::vector<std::thread> threads;
    std::vector<QString> results(8);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = fingerprint.getMachineFingerprint(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QString& result : results)
        EXPECT_EQ(result, kGenerated);
    EXPECT_EQ(fingerprint.generated, 1);
}

TEST_F(ClientFingerprintTest, TheSingletonServesThroughItsBase)
{
    FingerprintHandler* handler = BV::BVSingleton<ClientFingerprint>::instance();
    EXPECT_EQ(handler->getMachineFingerprint(), kGenerated);
    handler->clearStoredFingerprint();
    EXPECT_EQ(storedValue().toString(), QString());
}

} // namespace
