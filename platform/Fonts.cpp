#include "platform/Fonts.h"

#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <sys/stat.h>

namespace BV::Platform {

namespace {

constexpr int kMaxFolderDepth = 16;

QString patternString(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

FontDescriptor descriptorOf(FcPattern* pattern)
{
    return { patternString(pattern, FC_FILE), patternString(pattern, FC_FAMILY) };
}

void walkFontFolder(const QString& folder, int depth, std::vector<FontDescriptor>& found)
{
    if (depth > kMaxFolderDepth)
        return;
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            walkFontFolder(path, depth + 1, found);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        int faces = 0;
        FcPattern* pattern
            = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(QFile::encodeName(path).constData()), 0, nullptr, &faces);
        if (!pattern)
            continue;
        found.push_back({ path, patternString(pattern, FC_FAMILY) });
        FcPatternDestroy(pattern);
    }
}

// The text of a name record: UTF-16 big-endian for the Unicode and Windows platforms, else
// taken as Latin-1.
QString nameText(const FT_SfntName& name)
{
    const char* bytes = reinterpret_cast<const char*>(name.string);
    if (name.platform_id == TT_PLATFORM_APPLE_UNICODE || name.platform_id == TT_PLATFORM_MICROSOFT) {
        QString text;
        for (FT_UInt i = 0; i + 1 < name.string_len; i += 2)
            text.append(QChar(static_cast<char16_t>((static_cast<uchar>(bytes[i]) << 8) | static_cast<uchar>(bytes[i + 1]))));
        return text;
    }
    return QString::fromLatin1(bytes, static_cast<qsizetype>(name.string_len));
}

// Windows English first, then any Windows or Unicode record, then any other.
int namePreference(const FT_SfntName& name)
{
    if (name.platform_id == TT_PLATFORM_MICROSOFT && name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES)
        return 3;
    if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE)
        return 2;
    return 1;
}

} // namespace

std::vector<FontDescriptor> availableFontDescriptors()
{
    std::vector<FontDescriptor> result;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return result;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_INDEX, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i)
            result.push_back(descriptorOf(fonts->fonts[i]));
        FcFontSetDestroy(fonts);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return result;
}

std::vector<QString> fontFolders()
{
    std::vector<QString> folders { path(QStringLiteral("/Library/Fonts")),
                                   path(QStringLiteral("/System/Library/Fonts")) };
    const QString users = path(QStringLiteral("/Users"));
    for (const QFileInfo& user : QDir(users).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        folders.push_back(user.filePath() + QStringLiteral("/Library/Fonts"));
    return folders;
}

std::vector<FontDescriptor> fontFileDescriptorsOnDisk()
{
    std::vector<FontDescriptor> found;
    for (const QString& folder : fontFolders()) {
        struct stat info {};
        // A font folder that is a link is not searched.
        if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            walkFontFolder(folder, 1, found);
    }
    return found;
}

bool readFontNames(const QString& path, FontNames& names)
{
    names = {};
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    const bool opened = FT_New_Face(library, QFile::encodeName(path).constData(), 0, &face) == 0;
    if (opened) {
        int preference[3] = { 0, 0, 0 };
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count; ++i) {
            FT_SfntName name {};
            if (FT_Get_Sfnt_Name(face, i, &name) != 0)
                continue;
            int slot = -1;
            if (name.name_id == TT_NAME_ID_VERSION_STRING)
                slot = 0;
            else if (name.name_id == TT_NAME_ID_MANUFACTURER)
                slot = 1;
            else if (name.name_id == TT_NAME_ID_DESIGNER)
                slot = 2;
            if (slot < 0 || namePreference(name) <= preference[slot])
                continue;
            preference[slot] = namePreference(name);
            QString* target = slot == 0 ? &names.version : slot == 1 ? &names.manufacturer : &names.designer;
            *target = nameText(name);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return opened;
}

} // namespace BV::Platform
