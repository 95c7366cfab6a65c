#pragma once

// Tells whether the session the agent runs in owns the screen, and when that changes (fast user
// switching keeps several sessions while only one is active). The default source asks logind
// over the system bus for the "Active" property of the process's session and follows its
// changes; without a system bus, or outside a logind session, the session counts as always
// active and nothing is ever reported. Tests give a source of their own.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class UserActivitySource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~UserActivitySource() override;

    // The source this platform offers.
    static std::unique_ptr<UserActivitySource> createDefault();

signals:
    // The session became active (true) or another one took the screen (false).
    void activeChanged(bool active);
};

// logind's view of the process's session.
class LogindActivitySource : public UserActivitySource {
    Q_OBJECT

public:
    LogindActivitySource();
    // The session's object path on the system bus; empty when none was found.
    QString sessionPath() const { return m_sessionPath; }

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void readActive();

    QString m_sessionPath;
};
