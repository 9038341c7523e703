#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/loader/BpDataLoader.h"
#include "cloud/loader/BpUrlLoader.h"

namespace cloud_testing {

// Records every event of one URL loader.
struct UrlRecorder : IBpUrlLoaderListenner {
    int status = 0;
    platform::HeaderFields headers;
    std::string body;
    std::vector<int> completions;

    void onResponse(int s, const platform::HeaderFields& h, BpUrlLoader&) override {
        status = s;
        headers = h;
    }
    void onReceive(std::string_view data, BpUrlLoader&) override { body.append(data); }
    void onComplete(int code, BpUrlLoader&) override { completions.push_back(code); }
};

// Keeps every result a data loader hands its target.
struct ResultSink {
    std::vector<std::shared_ptr<BpDataLoaderResult>> results;

    BpDataLoader::Target target() {
        return [this](const std::shared_ptr<BpDataLoaderResult>& r) { results.push_back(r); };
    }
};

}  // namespace cloud_testing
