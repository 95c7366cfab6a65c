#pragma once

// The folder of the running program, in whose place tests can put a folder of their own.

#include <QString>

#include <mutex>

namespace BV {

class ProgramFolder {
public:
    // The override when one is set, else the application's folder.
    QString path() const;
    // Empty restores the application's folder.
    void setOverride(const QString& folder);

private:
    mutable std::mutex m_mutex;
    QString m_override;
};

} // namespace BV
