#include "kiosk/log/RotatingFileOutput.h"

#include <QFileInfo>

#include <chrono>
#include <cstdio>

namespace kiosk {

namespace {

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray numbered(const QString& path, int number)
{
    return QFile::encodeName(path + QLatin1Char('.') + QString::number(number));
}

} // namespace

RotatingFileOutput::RotatingFileOutput(QString path, qint64 rotationSize, SteadyClock clock, int idleCloseMs)
    : m_path(std::move(path))
    , m_rotationSize(rotationSize)
    , m_clock(clock ? std::move(clock) : SteadyClock(steadyMilliseconds))
    , m_file(m_path)
    , m_idleCloseMs(idleCloseMs)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &RotatingFileOutput::closeWhenIdle);
    m_lastCheck = m_clock();
    checkRotation();
}

RotatingFileOutput::~RotatingFileOutput()
{
    m_file.close();
}

void RotatingFileOutput::write(const LogRecord& record)
{
    if (m_closed)
        return;
    const qint64 now = m_clock();
    if (now - m_lastCheck >= kCheckIntervalMs) {
        m_lastCheck = now;
        checkRotation();
    }
    const QByteArray line = formatLogRecord(record).toUtf8() + '\n';
    if (!writeLine(line)) {
        // Once more, on a file opened again.
        m_file.close();
        writeLine(line);
    }
    m_lastWrite = now;
    if (!m_idleTimer.isActive())
        m_idleTimer.start(m_idleCloseMs);
}

void RotatingFileOutput::close()
{
    m_closed = true;
    m_idleTimer.stop();
    m_file.close();
}

void RotatingFileOutput::checkRotation()
{
    const QFileInfo info(m_path);
    if (info.exists() && info.size() >= m_rotationSize)
        rotate();
}

void RotatingFileOutput::rotate()
{
    m_file.close();
    // From the highest number down; rename replaces an existing ".10" and fails harmlessly for a
    // number that does not exist.
    for (int number = kKeptFiles - 1; number >= 1; --number)
        std::rename(numbered(m_path, number).constData(), numbered(m_path, number + 1).constData());
    std::rename(QFile::encodeName(m_path).constData(), numbered(m_path, 1).constData());
    writeLine(formatLogRecord(makeLogRecord(LogLevel::info, QStringLiteral("Rotated log."), QStringLiteral("_"))).toUtf8()
              + '\n');
}

bool RotatingFileOutput::ensureOpen()
{
    if (m_file.isOpen())
        return true;
    // The user's name, pushed states and device data: for the user only.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool RotatingFileOutput::writeLine(const QByteArray& line)
{
    return ensureOpen() && m_file.write(line) == line.size();
}

void RotatingFileOutput::closeWhenIdle()
{
    const qint64 idle = m_clock() - m_lastWrite;
    if (idle >= m_idleCloseMs)
        m_file.close();
    else
        m_idleTimer.start(static_cast<int>(m_idleCloseMs - idle));
}

} // namespace kiosk
