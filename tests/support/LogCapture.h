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

class LogCapture {
public:
    explicit LogCapture(int level = TRACE)
        : m_path(testPath(QStringLiteral("log/test.log")))
    {
        dlog_init(m_path, level, false, "CLIENT");
    }

    // "LEVEL|text" of every line; lines that continue a multi-line message are appended to it
    // after a line feed.
    QStringList messages() const
    {
        QStringList messages;
        for (const QByteArray& line : readFile(m_path).split('\n')) {
            const QList<QByteArray> fields = line.split('|');
            if (fields.size() >= 5)
                messages.append(QString::fromUtf8(fields[2] + '|' + fields.mid(4).join('|')));
            else if (!messages.isEmpty())
                messages.last().append(QLatin1Char('\n') + QString::fromUtf8(line));
        }
        if (!messages.isEmpty() && messages.last().endsWith(QLatin1Char('\n')))
            messages.last().chop(1);
        return messages;
    }

    // The texts of the messages of one level ("FATAL", "WARN", "INFO", "DEBUG", "TRACE").
    QStringList messagesOf(const QString& level) const
    {
        QStringList selected;
        const QString prefix = level + QLatin1Char('|');
        for (const QString& message : messages()) {
            if (message.startsWith(prefix))
                selected.append(message.mid(prefix.size()));
        }
        return selected;
    }

private:
    QString m_path;
};

} // namespace bvtest
