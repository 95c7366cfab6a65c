#include "core/foundation/BrevaneVersion.h"

#include "core/foundation/BuildInfo.h"

#include <QRegularExpression>

#include <tuple>

BrevaneVersion::BrevaneVersion()
    : BrevaneVersion(BV_VERSION_MAJOR, BV_VERSION_MINOR, BV_VERSION_PATCH, QStringLiteral(BV_VERSION_REVISION),
                     QStringLiteral(BV_VERSION_BUILD_TAG))
{
}

BrevaneVersion::BrevaneVersion(int major, int minor, int patch, QString revision, QString build)
    : m_major(major)
    , m_minor(minor)
    , m_patch(patch)
    , m_revision(std::move(revision))
    , m_build(std::move(build))
{
}

BrevaneVersion::BrevaneVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(R"((\d+)\.(\d+)(\.(\d+)(\s*\(([0-9a-f]+)\))?)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return;
    m_major = match.captured(1).toInt();
    m_minor = match.captured(2).toInt();
    if (match.hasCaptured(3))
        m_patch = match.captured(4).toInt();
    if (match.hasCaptured(5))
        m_revision = match.captured(6);
}

QString BrevaneVersion::toString(int parts) const
{
    QString text = QString::number(m_major);
    if (parts >= 2)
        text += QLatin1Char('.') + QString::number(m_minor);
    if (parts >= 3)
        text += QLatin1Char('.') + QString::number(m_patch);
    if (parts >= 4)
        text += QStringLiteral(" (") + m_revision + QLatin1Char(')');
    return text;
}

quint32 BrevaneVersion::toBCD(int parts) const
{
    quint32 packed = static_cast<quint32>(m_major) << 24;
    if (parts >= 2)
        packed += static_cast<quint32>(m_minor) << 16;
    if (parts >= 3)
        packed += static_cast<quint32>(m_patch) << 8;
    return packed;
}

int BrevaneVersion::part(Part which) const
{
    switch (which) {
    case Major:
        return m_major;
    case Minor:
        return m_minor;
    case Patch:
        return m_patch;
    }
    return 0;
}

bool BrevaneVersion::operator==(const BrevaneVersion& other) const
{
    return m_major == other.m_major && m_minor == other.m_minor && m_patch == other.m_patch
        && m_revision == other.m_revision;
}

bool BrevaneVersion::operator<(const BrevaneVersion& other) const
{
    return std::tie(m_major, m_minor, m_patch) < std::tie(other.m_major, other.m_minor, other.m_patch);
}

bool BrevaneVersion::operator>(const BrevaneVersion& other) const
{
    return other < *this;
}
