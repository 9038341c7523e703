#pragma once

#include <string>

#include "common/Text.h"

// The picture a file row shows before, or without, the file's thumbnail:
// picture, video, music, document or archive by the kind its name tells,
// otherwise the unknown file's.
std::string fileKindIconName(const Text& path);
