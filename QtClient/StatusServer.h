#pragma once

// The daemon's running status as status monitors see it. One process-wide instance:
// BV::BVSingleton<BV::StatusServer>::instance(). Any thread may set and read the texts.

#include <QObject>
#include <QString>

#include <mutex>

namespace BV {

class StatusServer : public QObject {
    Q_OBJECT

public:
    StatusServer();
    ~StatusServer() override;

    // The current status line.
    void setStatusText(const QString& text);
    QString getCurrentStatusText() const;
    // The file now being processed.
    void setFileName(const QString& name);
    QString getFileName() const;

private:
    mutable std::mutex m_statusMutex;
    QString m_statusText;
    QString m_fileName;
};

} // namespace BV
