#include "QtClient/inventory/ProcessMonitor.h"

#include "QtClient/filesets/PathTool.h"
#include "core/foundation/DLog.h"
#include "core/inventory/AppUsageStorage.h"

ProcessMonitor::ProcessMonitor(QObject* parent)
    : QObject(parent)
{
    start();
}

ProcessMonitor::~ProcessMonitor()
{
    stop();
}

bool ProcessMonitor::start()
{
    return true;
}

void ProcessMonitor::stop()
{
}

bool ProcessMonitor::updateApplicationUsageInfo(JsonObjectList<BVIApplication>* applications)
{
    AppUsageStorage storage;
    if (!storage.connectToDB(BV::PathTool::getAppUsageDbFilePath())) {
        DLOG(FATAL, "Could not connect to Software Usage database - can't monitor.");
        return false;
    }
    if (!applications)
        return true;
    for (BVIApplication& application : *applications) {
        const AppUsageStatistics stats = storage.getApplicationUsageStatistics(application.getPath());
        if (!stats.isValid())
            continue;
        if (stats.firstLaunchDate().date().isValid())
            application.setFirst_launch_date(stats.firstLaunchDate().date());
        if (stats.lastLaunchDate().date().isValid())
            application.setLast_launch_date(stats.lastLaunchDate().date());
        if (stats.lastQuitDate().date().isValid())
            application.setLast_quit_date(stats.lastQuitDate().date());
        application.setTimes_launched(stats.timesLaunched());
        if (stats.totalSecondsUsed() != 0) {
            application.setTotal_time_used(stats.totalSecondsUsed());
            application.setAverage_time_used(stats.averageUsageTime());
        }
    }
    return true;
}
