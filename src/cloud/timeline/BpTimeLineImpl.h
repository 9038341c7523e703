#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/box/BpBox.h"
#include "cloud/timeline/TimeLineListener.h"

// One timeline command: commits a memo, a recording or an added file to a
// batch, deletes batches, reads a page of the timeline or of a batch's
// files, or asks for the pixel sizes of images. Every command ends
// succeeded, whatever its result code.
class BpTimeLineImpl : public BpBox {
public:
    // The runner's own start, beside the private start of one command.
    using BpBox::start;

    // Entries per page of the timeline and of a batch's files.
    static constexpr int kPageSize = 50;

    std::uint32_t commitMemoRecord(const std::string& memo, const std::string& batchId,
                                   std::any userData, std::shared_ptr<TimeLineListener> listener);
    std::uint32_t commitAutoRecord(const std::string& path, std::uint64_t recordLength,
                                   const std::string& batchId, std::any userData,
                                   std::shared_ptr<TimeLineListener> listener);
    std::uint32_t commitAddFileRecord(const std::string& path, const std::string& batchId,
                                      std::any userData,
                                      std::shared_ptr<TimeLineListener> listener);
    std::uint32_t deleteRecord(const std::vector<std::string>& batchIds, std::any userData,
                               std::shared_ptr<TimeLineListener> listener);
    std::uint32_t getRecordList(int page, std::any userData,
                                std::shared_ptr<TimeLineListener> listener);
    std::uint32_t getBatchDetailList(const std::string& batchId, int page, std::any userData,
                                     std::shared_ptr<TimeLineListener> listener);
    std::uint32_t getImageInfo(const std::vector<std::shared_ptr<FileRecord>>& files,
                               std::any userData, std::shared_ptr<TimeLineListener> listener);

    // The documents, as they go out (before the frame).
    static std::string memoDocument(const std::string& memo, const std::string& batchId);
    static std::string audioDocument(const std::string& path, std::uint64_t recordLength,
                                     const std::string& batchId);
    static std::string addFileDocument(const std::string& path, const std::string& batchId);
    static std::string deleteDocument(const std::vector<std::string>& batchIds);
    static std::string recordListDocument(int page);
    static std::string batchDetailDocument(const std::string& batchId, int page);
    static std::string imageInfoDocument(const std::vector<std::shared_ptr<FileRecord>>& files);

protected:
    void clearListener() override { mListener = nullptr; }

private:
    enum class Kind { Commit, Delete, RecordList, BatchDetail, ImageInfo };

    std::uint32_t start(Kind kind, const char* path, std::string document, std::any userData,
                        std::shared_ptr<TimeLineListener> listener);
    void onReply(const BpDataLoaderResult& result);
    static int refusedAction(const nlohmann::json* reply);

    Kind mKind = Kind::Commit;
    std::shared_ptr<TimeLineListener> mListener;
};
