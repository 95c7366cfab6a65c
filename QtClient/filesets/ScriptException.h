#pragma once

// The failure of a script run that stops a phase: the fileset status it stands for and its
// message.

#include "core/foundation/StatusTexts.h"

#include <QString>

#include <stdexcept>

namespace BV {

class ScriptException : public std::runtime_error {
public:
    ScriptException(FilesetStatusValue status, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_status(status)
    {
    }

    FilesetStatusValue status() const { return m_status; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    FilesetStatusValue m_status;
};

} // namespace BV
