#include "platform/Fonts.h"

#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
// After FreeType: it declares the FreeType queries.
#include <fontconfig/fcfreetype.h>

#include <cerrno>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV::Platform {

namespace {

constexpr int kMaxFolderDepth = 16;

std::function<void()>& walkedHook()
{
    static std::function<void()> hook;
    return hook;
}

// A font file opened once, without following a link at its name and only when it is a regular
// file (a FIFO or device would block the read), and read through that descriptor.
class FontFile {
public:
    explicit FontFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0)
            return;
        m_stream.size = static_cast<unsigned long>(info.st_size);
        m_stream.descriptor.value = m_fd;
        m_stream.read = &FontFile::readStream;
    }
    ~FontFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    // The first face, or null; it must be done before this object ends.
    FT_Face openFace(FT_Library library)
    {
        if (m_fd < 0)
            return nullptr;
        FT_Open_Args args {};
        args.flags = FT_OPEN_STREAM;
        args.stream = &m_stream;
        FT_Face face = nullptr;
        return FT_Open_Face(library, &args, 0, &face) == 0 ? face : nullptr;
    }

    QByteArray head(qsizetype length) const
    {
        if (m_fd < 0)
            return {};
        QByteArray bytes(length, Qt::Uninitialized);
        bytes.truncate(readAt(m_fd, 0, bytes.data(), length));
        return bytes;
    }

private:
    static qsizetype readAt(int fd, unsigned long offset, void* buffer, qsizetype count)
    {
        ssize_t got = 0;
        do
            got = ::pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got < 0 ? 0 : static_cast<qsizetype>(got);
    }
    // A count of 0 is a seek: non-zero for a place past the end.
    static unsigned long readStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
    {
        if (count == 0)
            return offset <= stream->size ? 0 : 1;
        return static_cast<unsigned long>(
            readAt(static_cast<int>(stream->descriptor.value), offset, buffer, static_cast<qsizetype>(count)));
    }

    int m_fd;
    FT_StreamRec m_stream {};
};

// FreeType for the life of the object.
class FreeTypeLibrary {
public:
    FreeTypeLibrary()
    {
        if (FT_Init_FreeType(&m_library) != 0)
            m_library = nullptr;
    }
    ~FreeTypeLibrary()
    {
        if (m_library)
            FT_Done_FreeType(m_library);
    }
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;

    FT_Library get() const { return m_library; }

private:
    FT_Library m_library = nullptr;
};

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

void walkFontFolder(FT_Library library, const QString& folder, int depth, std::vector<FontDescriptor>& found)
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
            walkFontFolder(library, path, depth + 1, found);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        FontFile file(path);
        const FT_Face face = file.openFace(library);
        if (!face)
            continue;
        FcPattern* pattern
            = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(QFile::encodeName(path).constData()), 0, nullptr);
        FT_Done_Face(face);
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
    const FreeTypeLibrary library;
    if (!library.get())
        return found;
    for (const QString& folder : fontFolders()) {
        struct stat info {};
        // A font folder that is a link is not searched.
        if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            walkFontFolder(library.get(), folder, 1, found);
    }
    if (walkedHook())
        walkedHook()();
    return found;
}

bool readFontNames(const QString& path, FontNames& names)
{
    names = {};
    const FreeTypeLibrary library;
    if (!library.get())
        return false;
    FontFile file(path);
    const FT_Face face = file.openFace(library.get());
    const bool opened = face != nullptr;
    if (opened) {
        names.head = file.head(kFontHeadLength);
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
    return opened;
}

void setFontFolderWalkedHookForTests(std::function<void()> hook)
{
    walkedHook() = std::move(hook);
}

} // namespace BV::Platform
