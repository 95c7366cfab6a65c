#include "QtClient/FilesetSyncProcessor.h"

#include "QtClient/PathTool.h"
#include "core/foundation/Qstr.h"

#include <QFile>

#include <fstream>
#include <stdexcept>

gpb_https_filesets::Index FilesetSyncProcessor::loadIndexFromFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Failed to open index file: " + path.string());
    gpb_https_filesets::Index index;
    if (!index.ParseFromIstream(&file))
        throw std::runtime_error("Failed to parse index file: " + path.string());
    return index;
}

std::vector<FilesetSyncProcessor::FilesetDownloadRange>
FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(const gpb_https_filesets::Index& index,
                                                          const std::set<unsigned long long>& wantedFileIds)
{
    std::vector<FilesetDownloadRange> ranges;
    for (const gpb_https_filesets::DataIndexEntry& dataFile : index.entries()) {
        quint64 offset = 0;
        std::optional<FilesetDownloadRange> run;
        const auto closeRun = [&] {
            if (!run)
                return;
            run->second.end = offset - 1;
            ranges.push_back(std::move(*run));
            run.reset();
        };
        for (const gpb_https_filesets::FileIndexEntry& file : dataFile.entries()) {
            const quint64 size = file.compressed_data_size() + file.compressed_resource_size();
            if (size == 0) {
                QFile empty(BV::PathTool::getPassivePathForFile(static_cast<unsigned int>(file.file_id())));
                if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw std::runtime_error(
                        qstr("[identifyDownloadRangesPerDataSuffix]: Unable to create file empty file for fileId %1",
                             file.file_id())
                            .toStdString());
                continue;
            }
            if (wantedFileIds.count(file.file_id()) != 0) {
                if (!run) {
                    run.emplace();
                    run->first.set_data_suffix(dataFile.data_suffix());
                    run->second.start = offset;
                }
                *run->first.add_entries() = file;
            } else {
                closeRun();
            }
            offset += size;
        }
        closeRun();
    }
    return ranges;
}
