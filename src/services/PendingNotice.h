#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/relay/BpSupRecords.h"

// A relayed file's notice as the files of notices not yet received keep
// it: "fromPeerId", "fromDevice", "fromComputerName", "path", "url" and
// "tries", with the user id under the key each file gives it.
nlohmann::json pendingNoticeJson(const BpSupFile& notice, const char* userIdKey,
                                 const std::string& userId, int tries);

// The notice such an item keeps, with its tries (0 where it has none);
// none for an item that is no object or lacks the path or the address.
std::shared_ptr<BpSupFile> pendingNoticeFromJson(const nlohmann::json& item, const char* userIdKey,
                                                 int* tries);
