#include "QtClient/MainController.h"

#include <QCoreApplication>

#include <mutex>

namespace BV {

namespace {

std::mutex& replacementMutex()
{
    static std::mutex mutex;
    return mutex;
}

MainController::CacheValueReplacement& replacement()
{
    static MainController::CacheValueReplacement function;
    return function;
}

} // namespace

bool MainController::m_IsImagingMode = false;

QString MainController::runningStatusString()
{
    static const QString text = QCoreApplication::translate("BV::MainController", "Running...");
    return text;
}

void MainController::setCacheValueReplacement(CacheValueReplacement function)
{
    std::lock_guard<std::mutex> lock(replacementMutex());
    replacement() = std::move(function);
}

QString MainController::replaceCacheValues(const QString& text)
{
    CacheValueReplacement function;
    {
        std::lock_guard<std::mutex> lock(replacementMutex());
        function = replacement();
    }
    return function ? function(text) : text;
}

QString MainController::installingStatusString()
{
    return QCoreApplication::translate("BV::MainController", "Installing %1");
}

} // namespace BV
