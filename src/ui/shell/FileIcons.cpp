/*
 * Picks an icon by putting the path to KSFileUtility's tests one kind at a time; the first that
 * accepts it decides, so their order matters.
 */
#include "ui/shell/FileIcons.h"

#include "common/KSFileUtility.h"

std::string fileKindIconName(const Text& path) {
    if (KSFileUtility::isImageFile(path)) {
        return "icon_picture.png";
    }
    if (KSFileUtility::isVedioFile(path)) {
        return "icon_video.png";
    }
    if (KSFileUtility::isAudioFile(path)) {
        return "icon_music.png";
    }
    if (KSFileUtility::isDocumentFile(path)) {
        return "icon_document.png";
    }
    if (KSFileUtility::isArchiveFile(path)) {
        return "icon_rar.png";
    }
    return "icon_unknow.png";
}
