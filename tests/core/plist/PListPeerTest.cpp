// Property lists against python's plistlib, in both directions: the reader on every file
// plistlib_peer.py makes (every value kind, integer, real and UID width, offset and reference
// widths from 1 to 8 bytes), and plistlib on what the writer makes of each.

#include "core/plist/PListDocument.h"

#include "tests/core/plist/PListTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace {

QString peerScript()
{
    return bvtest::buildPaths::source(QStringLiteral("tests/core/plist/plistlib_peer.py"));
}

// The peer's output; fails the test when it does not run.
QByteArray runPeer(const QStringList& arguments)
{
    QProcess python;
    python.start(QStringLiteral(BV_PYTHON3), QStringList { peerScript() } + arguments);
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << "plistlib_peer.py " << arguments.join(' ').toStdString() << ": "
                      << python.readAllStandardError().toStdString();
        return {};
    }
    return python.readAllStandardOutput();
}

// The peer's canonical form of a value (see plistlib_peer.py).
QJsonValue canonical(const QVariant& value)
{
    auto pair = [](const char* kind, const QJsonValue& payload) {
        return QJsonArray { QString::fromLatin1(kind), payload };
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        return pair("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return pair("int", QString::number(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return pair("int", QString::number(value.toULongLong()));
    case QMetaType::Double:
        return pair("real", QString::number(std::bit_cast<quint64>(value.toDouble()), 16).rightJustified(16, '0'));
    case QMetaType::QString:
        return pair("string", value.toString());
    case QMetaType::QByteArray:
        return pair("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime:
        return pair("date", QString::number(value.toDateTime().toMSecsSinceEpoch()));
    case QMetaType::QVariantList: {
        QJsonArray list;
        for (const QVariant& element : value.toList())
            list.append(canonical(element));
        return pair("array", list);
    }
    case QMetaType::QVariantMap: {
        QJsonObject map;
        const QVariantMap entries = value.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            map.insert(it.key(), canonical(it.value()));
        return pair("dict", map);
    }
    default:
        return pair("invalid", QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "none"));
    }
}

std::string canonicalText(const QVariant& value)
{
    return QJsonDocument(canonical(value).toArray()).toJson(QJsonDocument::Compact).toStdString();
}

std::string normalised(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact).toStdString();
}

class PListPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStringLiteral(BV_PYTHON3).isEmpty())
            GTEST_SKIP() << "python3 not found at configure time: the plistlib comparisons are skipped";
        m_folder = bvtest::testPath(QStringLiteral("peer"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        runPeer({ QStringLiteral("write"), m_folder });
        m_files = QDir(m_folder).entryList({ "*.bplist", "*.xml" }, QDir::Files, QDir::Name);
        ASSERT_FALSE(m_files.isEmpty());
    }

    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }

    QString m_folder;
    QStringList m_files;
};

TEST_F(PListPeer, ReaderGivesWhatPlistlibReadsFromItsOwnFiles)
{
    // The widths the files cover, so that the table cannot shrink unnoticed.
    for (int width = 1; width <= 8; ++width)
        EXPECT_TRUE(m_files.contains(QStringLiteral("small-w%1.bplist").arg(width))) << width;
    EXPECT_TRUE(m_files.contains("values-w3.bplist"));

    for (const QString& name : m_files) {
        const PListDocument document = PListDocument::fromPath(path(name), false);
        EXPECT_EQ(canonicalText(QVariantMap(document)), normalised(bvtest::readFile(path(name + ".json"))))
            << name.toStdString();
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        PListDocument read;
        EXPECT_TRUE(PListDocument::read(&file, read)) << name.toStdString();
        EXPECT_EQ(read, document) << name.toStdString();
    }
}

TEST_F(PListPeer, PlistlibReadsWhatTheWriterWritesAndTheReaderReadsItBack)
{
    for (const QString& name : m_files) {
        const PListDocument document = PListDocument::fromPath(path(name), false);
        ASSERT_FALSE(document.isEmpty()) << name.toStdString();
        for (bool autoFormatting : { false, true }) {
            const QByteArray xml = document.toData(autoFormatting);
            const QString written = path(QStringLiteral("written-%1-%2.plist").arg(name).arg(autoFormatting));
            ASSERT_TRUE(bvtest::writeFile(written, xml));
            EXPECT_EQ(normalised(runPeer({ QStringLiteral("read"), written })), canonicalText(QVariantMap(document)))
                << name.toStdString() << " " << autoFormatting;
            // Binary, to XML, and read again: every value as it was, integers of any width too.
            EXPECT_EQ(canonicalText(QVariantMap(PListDocument(xml))), canonicalText(QVariantMap(document)))
                << name.toStdString() << " " << autoFormatting;
        }
    }
}

} // namespace
