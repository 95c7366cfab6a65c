#include "gui/ProcessInfo.h"

const QString ProcessInfo::lsPath = QStringLiteral("/bin/ls");

ProcessInfo::ProcessInfo(qint32 pid_, const QString& name_, const QString& windowName_, const QString& bundleId_,
                         const QIcon& icon_)
    : pid(pid_)
    , name(name_)
    , windowName(windowName_)
    , bundleId(bundleId_)
    , icon(icon_)
{
}

ProcessInfo::~ProcessInfo() = default;

void registerProcessInfoMetaType()
{
    static const int id = qRegisterMetaType<ProcessInfo>("ProcessInfo");
    Q_UNUSED(id);
}

qsizetype indexOfPid(const QList<ProcessInfo>& list, qint32 pid)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).pid == pid)
            return i;
    }
    return -1;
}
