#pragma once

// The font interfaces of the system, on fontconfig and FreeType: the faces of every available
// font, the font files found in the font folders under the platform root, and the names a font
// file carries.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace BV::Platform {

// One face of a font file.
struct FontDescriptor {
    QString path;
    QString family;
};

// The faces of every font fontconfig makes available (the configuration FONTCONFIG_FILE
// names, or the system's), in fontconfig's order.
std::vector<FontDescriptor> availableFontDescriptors();

// The folders searched for font files on disk: "/Library/Fonts", "/System/Library/Fonts" and
// "Library/Fonts" of every folder in "/Users", under the platform root.
std::vector<QString> fontFolders();

// The first face of every font file in those folders, in name order per folder: regular files
// only, links not followed, at most 16 folders deep; files FreeType cannot read are left out.
// Each file is opened as readFontNames opens it.
std::vector<FontDescriptor> fontFileDescriptorsOnDisk();

// The names of a font file's first face: version (name 5), manufacturer (8), designer (9), each
// empty when the font has none, and the file's first bytes (for its type). The file is opened
// once, not through a link and only when it is a regular file. False when the file cannot be
// read as a font.
inline constexpr qsizetype kFontHeadLength = 4096;
struct FontNames {
    QString version;
    QString manufacturer;
    QString designer;
    QByteArray head;
};
bool readFontNames(const QString& path, FontNames& names);

// Tests: runs after the font folders are walked, before fontFileDescriptorsOnDisk returns.
void setFontFolderWalkedHookForTests(std::function<void()> hook);

} // namespace BV::Platform
