/*
 * Locates thumbnail files, decodes them within a size limit and recognises playable videos by
 * extension.
 */
#include "ui/inbox/InboxThumbnails.h"

#include <QImageReader>

#include <cctype>

#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"
#include "platform/TextUtil.h"

QImage InboxThumbnails::load(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    QImageReader reader(QString::fromStdString(path));
    // The size is checked before read() decodes any pixels: 1024 by 1024 passes, 1025 by 10 gives
    // a null image.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) {
        return {};
    }
    return reader.read();
}

std::string InboxThumbnails::thumbPathFor(const std::string& localPath) {
    return TpFileManager::manager()->getThumbPathForFullPath(localPath).value_or(std::string());
}

bool InboxThumbnails::isPlayableVideo(const std::string& path) {
    // Lowercased first, so "MOV" matches too.
    auto ext = platform::toLower(KSFileUtility::pathExtension(path));
    return ext == "mov" || ext == "mp4" || ext == "3gp" || ext == "mpv";
}
