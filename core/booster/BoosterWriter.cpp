#include "core/booster/BoosterWriter.h"

#include "core/foundation/DLog.h"

#include <QSslSocket>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace BV {

namespace {

quint64 rangeSize(const QFile& file, quint64 startOffset, quint64 endOffset)
{
    const quint64 end = endOffset != 0 ? endOffset : static_cast<quint64>(std::max<qint64>(file.size(), 0));
    return end > startOffset ? end - startOffset : 0;
}

} // namespace

qint64 BoosterWriter::writeData(QSslSocket& socket, const char* data, qint64 length)
{
    const qint64 written = socket.write(data, length);
    if (written == -1)
        throwOnError("write", socket);
    return written;
}

void BoosterWriter::throwOnError(const std::string& step, const QIODevice& device)
{
    throw std::runtime_error("I/O error during " + step + " step: reason=" + device.errorString().toStdString());
}

BoosterWriterFromByteArray::BoosterWriterFromByteArray(QByteArray bytes)
    : BoosterWriter(static_cast<quint64>(bytes.size()))
    , m_bytes(std::move(bytes))
{
}

bool BoosterWriterFromByteArray::write(QSslSocket& socket, quint64 maxBytes, quint64& written)
{
    written = 0;
    if (m_position < m_totalSize) {
        const quint64 length = std::min(m_totalSize - m_position, maxBytes);
        written = static_cast<quint64>(
            writeData(socket, m_bytes.constData() + m_position, static_cast<qint64>(length)));
        m_position += written;
    }
    return m_position < m_totalSize;
}

qint64 BoosterWriterFromFile::maxBufferSize_ = 65536;
std::function<void(quint64)> BoosterWriterFromFile::statsOnCompletion_;

BoosterWriterFromFile::BoosterWriterFromFile(const QString& path, quint64 startOffset, quint64 endOffset)
    : BoosterWriterFromFile(prepareFile(path, startOffset), startOffset, endOffset)
{
}

BoosterWriterFromFile::BoosterWriterFromFile(std::unique_ptr<QFile> file, quint64 startOffset, quint64 endOffset)
    : BoosterWriter(rangeSize(*file, startOffset, endOffset))
    , m_file(std::move(file))
    , m_startOffset(startOffset)
    , m_remaining(m_totalSize)
{
}

BoosterWriterFromFile::~BoosterWriterFromFile()
{
    if (!m_completion)
        return;
    try {
        m_completion();
    } catch (const std::exception& error) {
        DLOG(WARN, "Exception from completion callback: %1", error.what());
    }
}

void BoosterWriterFromFile::statsOnCompletion(std::function<void(quint64)> hook)
{
    statsOnCompletion_ = std::move(hook);
}

std::unique_ptr<QFile> BoosterWriterFromFile::prepareFile(const QString& path, quint64 startOffset)
{
    DLOG(DEBUG, "BoosterWriterFromFile::prepareFile: path=%1 startOffset=%2", path, startOffset);
    return std::make_unique<QFile>(path);
}

bool BoosterWriterFromFile::write(QSslSocket& socket, quint64 maxBytes, quint64& written)
{
    written = 0;
    ensureFileOpen();
    if (m_remaining > 0) {
        topUpBufferIfRequired();
        const quint64 length = std::min({ static_cast<quint64>(m_valid - m_readPosition), maxBytes, m_remaining });
        written = static_cast<quint64>(
            writeData(socket, m_buffer.constData() + m_readPosition, static_cast<qint64>(length)));
        m_readPosition += static_cast<qint64>(written);
        m_remaining -= written;
        if (m_remaining > 0)
            return true;
    }
    if (statsOnCompletion_)
        statsOnCompletion_(m_totalSize);
    return false;
}

void BoosterWriterFromFile::ensureFileOpen()
{
    if (m_file->isOpen())
        return;
    if (!m_file->open(QIODevice::ReadOnly))
        throwOnError("file open", *m_file);
    const qint64 size = m_file->size();
    if (size < 0 || static_cast<quint64>(size) < m_startOffset
        || static_cast<quint64>(size) - m_startOffset != m_totalSize) {
        m_file->close();
        throwOnError("file size consistency check", *m_file);
    }
    if (m_startOffset != 0 && !m_file->seek(static_cast<qint64>(m_startOffset))) {
        m_file->close();
        throwOnError("file seek", *m_file);
    }
}

void BoosterWriterFromFile::topUpBufferIfRequired()
{
    const qint64 target = static_cast<qint64>(std::min<quint64>(static_cast<quint64>(maxBufferSize_), m_remaining));
    if (m_buffer.size() < target)
        m_buffer.resize(target, '\0');
    if (m_readPosition != m_valid)
        return;
    // Never past the range: a file that grew after opening must not lend it bytes.
    const qint64 wanted = static_cast<qint64>(std::min<quint64>(static_cast<quint64>(m_buffer.size()), m_remaining));
    const qint64 read = m_file->read(m_buffer.data(), wanted);
    // A file that shrank after opening yields nothing while bytes remain.
    if (read <= 0)
        throwOnError("file read", *m_file);
    m_valid = read;
    m_readPosition = 0;
}

} // namespace BV
