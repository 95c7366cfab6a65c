#include "core/transport/KeyFilePaths.h"

#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include <QDir>

#include <mutex>

namespace BV {

namespace {

std::mutex& providerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<BvcldKeyFileSettings()>& provider()
{
    static std::function<BvcldKeyFileSettings()> function;
    return function;
}

BvcldKeyFileSettings currentSettings()
{
    std::function<BvcldKeyFileSettings()> current;
    {
        const std::lock_guard<std::mutex> lock(providerMutex());
        current = provider();
    }
    return current ? current() : BvcldKeyFileSettings();
}

QString resolved(const QString& setting, const char* defaultName)
{
    const QString name = setting.isEmpty() ? QString::fromLatin1(defaultName) : setting;
    const QString path = QDir::isAbsolutePath(name) ? name : getCertsDir() + QStringLiteral("/") + name;
    return Platform::path(QDir::cleanPath(path));
}

} // namespace

void setBvcldKeyFileProvider(std::function<BvcldKeyFileSettings()> function)
{
    const std::lock_guard<std::mutex> lock(providerMutex());
    provider() = std::move(function);
}

QString bvcldPrivateKeyPath()
{
    return resolved(currentSettings().privateKeyPath, kDefaultBvcldPrivateKeyFile);
}

QString bvcldSymmetricKeyPath()
{
    return resolved(currentSettings().symmetricKeyPath, kDefaultBvcldSymmetricKeyFile);
}

} // namespace BV
