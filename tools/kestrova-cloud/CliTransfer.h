#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kestrova-cloud/CloudCli.h"

struct BpFile;

// The transfers the commands share, through the cloud client's queues.
namespace cli_transfer {

// Whether the local file can be uploaded; the reason when not.
CliOutcome uploadable(const std::string& localFile);
// Uploads the file into the cloud folder; its cloud path.
CliOutcome upload(const std::string& localFile, const std::string& cloudFolder,
                  std::string* cloudPath);
// Uploads the file to that cloud path, replacing what is there.
CliOutcome uploadTo(const std::string& localFile, const std::string& cloudPath);
// Downloads the address into a fresh file of the run's folder in the
// cache's root (gone when the run ends); its place. what names the file in
// a failure. A SIGINT or SIGTERM that the run defers stops it.
CliOutcome fetch(const std::string& url, const std::string& cloudPath, const std::string& what,
                 std::string* fresh);

// Hands use the cache copy of the cloud file with the service's current
// bytes: the copy there when it is that file, else a fresh download that
// replaces it whole (for a name the cache keeps no copy under, a download
// that goes afterwards); use's outcome.
CliOutcome current(const BpFile& file, const std::string& cloudPath,
                   const std::function<CliOutcome(const std::string&)>& use);

}  // namespace cli_transfer

// The drive steps the commands share.
namespace cli_drive {

// The node at a cloud path: none (and done) when there is no such entry.
CliOutcome lookUp(const std::string& path, std::shared_ptr<BpFile>* file);

}  // namespace cli_drive
