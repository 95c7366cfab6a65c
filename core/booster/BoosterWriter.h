#pragma once

// The pieces of an outgoing message: a writer puts one in-memory byte block or one byte range
// of a file onto a TLS socket, a portion per call. Every I/O failure throws std::runtime_error
// ("I/O error during <step> step: reason=<error text>") and leaves the writer's counters as they
// were. A writer belongs to the thread that owns its socket.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

class QIODevice;
class QSslSocket;

namespace BV {

class BoosterWriter {
public:
    explicit BoosterWriter(quint64 totalSize)
        : m_totalSize(totalSize)
    {
    }
    virtual ~BoosterWriter() = default;

    BoosterWriter(const BoosterWriter&) = delete;
    BoosterWriter& operator=(const BoosterWriter&) = delete;

    // Puts at most maxBytes bytes on the socket and stores the count in written; true while
    // bytes remain for later calls.
    virtual bool write(QSslSocket& socket, quint64 maxBytes, quint64& written) = 0;

    // The bytes the writer delivers in all.
    quint64 totalSize() const { return m_totalSize; }

    // The socket's ordinary write: the count it accepted, which can be fewer than asked.
    static qint64 writeData(QSslSocket& socket, const char* data, qint64 length);
    [[noreturn]] static void throwOnError(const std::string& step, const QIODevice& device);

protected:
    quint64 m_totalSize;
};

class BoosterWriterFromByteArray : public BoosterWriter {
public:
    explicit BoosterWriterFromByteArray(QByteArray bytes);

    bool write(QSslSocket& socket, quint64 maxBytes, quint64& written) override;

private:
    QByteArray m_bytes;
    quint64 m_position = 0;
};

// A byte range of a file. The file is opened on the first write and must then still end
// exactly at the range's end.
class BoosterWriterFromFile : public BoosterWriter {
public:
    // An end offset of 0 stands for the file's current size.
    BoosterWriterFromFile(const QString& path, quint64 startOffset, quint64 endOffset);
    BoosterWriterFromFile(std::unique_ptr<QFile> file, quint64 startOffset, quint64 endOffset);
    // Runs the completion callback, whether or not the range was written completely.
    ~BoosterWriterFromFile() override;

    bool write(QSslSocket& socket, quint64 maxBytes, quint64& written) override;

    // Runs when the writer is destroyed; a standard exception from it is logged and dropped.
    void completionCallback(std::function<void()> callback) { m_completion = std::move(callback); }

    // Process-wide, set once before any writer is used: the read buffer's limit, and the hook
    // that hears the total size of every writer that has delivered its last byte.
    static qint64 maxBufferSize_;
    static void statsOnCompletion(std::function<void(quint64)> hook);

private:
    static std::unique_ptr<QFile> prepareFile(const QString& path, quint64 startOffset);
    void ensureFileOpen();
    void topUpBufferIfRequired();

    static std::function<void(quint64)> statsOnCompletion_;

    std::unique_ptr<QFile> m_file;
    quint64 m_startOffset;
    quint64 m_remaining;
    QByteArray m_buffer;
    qint64 m_valid = 0;
    qint64 m_readPosition = 0;
    std::function<void()> m_completion;
};

} // namespace BV
