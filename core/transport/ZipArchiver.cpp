#include "core/transport/ZipArchiver.h"

#include "core/foundation/Qstr.h"

#include <QObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

constexpr size_t kBlockSize = 10240;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

QString errorTextOf(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}

QString entryPath(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char* path = archive_entry_pathname(entry);
    return path ? QFile::decodeName(path) : QString();
}

// An absolute path, or one with a ".." component, would reach outside the destination.
bool leavesDestination(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return true;
    const QStringList components = path.split(QLatin1Char('/'));
    return components.contains(QStringLiteral(".."));
}

// True when a folder on the way from the destination to the entry is a symbolic link (one an
// earlier entry made, say): creating the entry would go through it.
bool passesThroughLink(const QString& destination, const QString& path)
{
    QString at = destination;
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        at += QLatin1Char('/') + components[i];
        const QFileInfo info(at);
        if (info.isSymLink())
            return true;
        if (!info.exists())
            return false;
    }
    return false;
}

bool isMacMetadata(const QString& path)
{
    const QString rooted = QLatin1Char('/') + path;
    return rooted.contains(QLatin1String("/_MACOSX")) || rooted.contains(QLatin1String(".DS_Store"))
        || path == QLatin1String("__MACOSX") || path.startsWith(QLatin1String("__MACOSX/"));
}

} // namespace

int ZipArchiver::archive_copy_data(archive* reader, archive* writer)
{
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &buffer, &size, &offset);
        if (status == ARCHIVE_EOF)
            return ARCHIVE_OK;
        if (status != ARCHIVE_OK)
            return status;
        const la_ssize_t written = archive_write_data_block(writer, buffer, size, offset);
        if (written < ARCHIVE_OK)
            return int(written);
    }
}

bool ZipArchiver::unpackZip(const QString& archivePath, const QString& destination, bool skipMacMetadata,
                            QString& errorText)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL
                                       | ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                       | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    if (archive_read_open_filename(reader.get(), archivePath.toUtf8().constData(), kBlockSize) != ARCHIVE_OK) {
        errorText = errorTextOf(reader.get());
        return false;
    }

    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return true;
        // A warning still delivers a usable header (a name the locale cannot show, say).
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            errorText = errorTextOf(reader.get());
            return false;
        }

        const QString path = entryPath(entry);
        const QString target = destination + QLatin1Char('/') + path;
        if (skipMacMetadata && isMacMetadata(path))
            continue;
        if (leavesDestination(path) || passesThroughLink(destination, path)) {
            errorText = qstr(QObject::tr("Failed to extract file %1"), target);
            return false;
        }

        const QString folder = QFileInfo(target).path();
        if (!QDir().mkpath(folder)) {
            errorText = qstr(QObject::tr("Failed to create directory %1"), folder);
            return false;
        }

        archive_entry_copy_pathname(entry, QFile::encodeName(target).constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            errorText = qstr(QObject::tr("Failed to extract file %1"), target);
            return false;
        }
        if (archive_copy_data(reader.get(), writer.get()) != ARCHIVE_OK) {
            errorText = qstr(QObject::tr("Failed to write file data for %1: %2"), target, errorTextOf(writer.get()));
            return false;
        }
        archive_write_finish_entry(writer.get());
    }
}
