#include "QtClient/inventory/FontScanner.h"

#include "platform/Fonts.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

namespace {

JsonObjectList<BVIFont> processFontDescriptors(const std::vector<BV::Platform::FontDescriptor>& descriptors,
                                               QSet<QString>& seenPaths, bool enabled)
{
    JsonObjectList<BVIFont> fonts;
    const QMimeDatabase mimeTypes;
    for (const BV::Platform::FontDescriptor& descriptor : descriptors) {
        if (descriptor.path.isEmpty() || seenPaths.contains(descriptor.path))
            continue;
        seenPaths.insert(descriptor.path);
        BV::Platform::FontNames names;
        if (!BV::Platform::readFontNames(descriptor.path, names))
            continue;
        BVIFont font;
        font.setPath(descriptor.path);
        font.setValid(true);
        font.setEnabled(enabled);
        // The type from the bytes already read: the path is not opened again.
        const QString kind = mimeTypes.mimeTypeForFileNameAndData(descriptor.path, names.head).comment();
        if (!kind.isEmpty())
            font.setKind(kind);
        font.setName(QFileInfo(descriptor.path).fileName());
        if (!descriptor.family.isEmpty())
            font.setFamily(descriptor.family);
        if (!names.version.isEmpty())
            font.setVersion(names.version);
        const QString vendor = names.manufacturer.isEmpty() ? names.designer : names.manufacturer;
        if (!vendor.isEmpty())
            font.setVendor(vendor);
        fonts.push_back(font);
    }
    return fonts;
}

} // namespace

FontScanner::FontScanner(QObject* parent)
    : InventoryScanner(parent)
{
}

FontScanner::~FontScanner() = default;

BVIMacOSClient FontScanner::runScanner()
{
    BVIMacOSClient result;
    result.setFonts(platformSpecificGatherFonts());
    return result;
}

JsonObjectList<BVIFont> FontScanner::platformSpecificGatherFonts()
{
    QSet<QString> seenPaths;
    JsonObjectList<BVIFont> fonts = processFontDescriptors(BV::Platform::availableFontDescriptors(), seenPaths, true);
    const JsonObjectList<BVIFont> onDisk
        = processFontDescriptors(BV::Platform::fontFileDescriptorsOnDisk(), seenPaths, false);
    fonts.insert(fonts.end(), onDisk.begin(), onDisk.end());
    return fonts;
}
