#pragma once

#include <string>

#include "kestrova-cloud/CloudCli.h"

// The transfers the commands share, through the cloud client's queues.
namespace cli_transfer {

// Uploads the file into the cloud folder; its cloud path.
CliOutcome upload(const std::string& localFile, const std::string& cloudFolder,
                  std::string* cloudPath);
// Downloads the address into the cache copy of the cloud path; its place.
CliOutcome download(const std::string& url, const std::string& cloudPath, std::string* cached);

}  // namespace cli_transfer
