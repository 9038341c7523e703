#include "ui/inbox/InboxThumbnails.h"

#include <QImageReader>

#include <cctype>

#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"

QImage InboxThumbnails::load(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    QImageReader reader(QString::fromStdString(path));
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
    auto ext = KSFileUtility::pathExtension(path);
    for (auto& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext == "mov" || ext == "mp4" || ext == "3gp" || ext == "mpv";
}
