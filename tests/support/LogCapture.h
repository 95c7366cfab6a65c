#pragma once

// The process log of a test, opened in the test root at a chosen level, read back message by
// message.

#include "core/foundation/DLog.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace bvtest {

// "LEVEL|text" of every line of log text; lines that continue a multi-line message are
// appended to it after a line feed.
inline QList<QByteArray> logTextMessages(const QByteArray& text)
{
    QList<QByteArray> messages;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() >= 5)
            messages.append(fields[2] + '|' + fields.mid(4).join('|'));
        else if (!messages.isEmpty())
            messages.last().append('\n' + line);
    }
    if (!messages.isEmpty() && messages.last().endsWith('\n'))
        messages.last().chop(1);
    return messages;
}

// The messages of a log file (see logTextMessages).
inline QList<QByteArray> logMessages(const QString& path)
{
    return logTextMessages(readFile(path));
}

class LogCapture {
public:
    explicit LogCapture(int level = TRACE)
        : m_path(testPath(QStringLiteral("log/test.log")))
    {
        dlog_init(m_path, level, false, "CLIENT");
        m_start = readFile(m_path).size();
    }

    // Everything logged since the capture started (whole lines, with level words).
    QByteArray text() const { return readFile(m_path).mid(m_start); }
    // True when a whole line of that level with that message was logged.
    bool has(const char* level, const QString& message) const
    {
        return text().contains(QStringLiteral("|%1|CLIENT|%2\n").arg(QLatin1String(level), message).toUtf8());
    }

    // "LEVEL|text" of every message (see logMessages).
    QStringList messages() const
    {
        QStringList messages;
        for (const QByteArray& message : logMessages(m_path))
            messages.append(QString::fromUtf8(message));
        return messages;
    }

    // "LEVEL|text" of every message logged since the capture started.
    QStringList newMessages() const
    {
        QStringList messages;
        for (const QByteArray& message : logTextMessages(text()))
            messages.append(QString::fromUtf8(message));
        return messages;
    }

    // The texts of the messages of one level logged since the capture started.
    QStringList newMessagesOf(const QString& level) const { return ofLevel(newMessages(), level); }

    // The texts of the messages of one level ("FATAL", "WARN", "INFO", "DEBUG", "TRACE").
    QStringList messagesOf(const QString& level) const { return ofLevel(messages(), level); }

private:
    static QStringList ofLevel(const QStringList& messages, const QString& level)
    {
        QStringList selected;
        const QString prefix = level + QLatin1Char('|');
        for (const QString& message : messages) {
            if (message.startsWith(prefix))
                selected.append(message.mid(prefix.size()));
        }
        return selected;
    }

    QString m_path;
    qsizetype m_start = 0;
};

} // namespace bvtest
