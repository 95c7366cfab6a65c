#pragma once

// The app's version and the source revision it was built from.

#include <QString>

namespace kiosk {

struct VersionInfo {
    QString version;
    // Eight hexadecimal digits, fixed when the app is built ("00000000" without a revision).
    QString buildRevision;

    bool operator==(const VersionInfo&) const = default;
};

class PackageInfoService {
public:
    virtual ~PackageInfoService() = default;
    virtual VersionInfo getVersionInfo() const = 0;
};

// The application's version (the build's own when the application names none) and the build
// revision.
class BundleVersionService : public PackageInfoService {
public:
    VersionInfo getVersionInfo() const override;
};

// The version and revision the build was configured with.
QString builtVersion();
QString builtRevision();

} // namespace kiosk
