#pragma once

#include "cloud/loader/BpDataLoader.h"

// A request to the account, registration, user-information or feedback
// services, whose replies are JSON objects. Adds "onlyjson" = "1".
class BpJsonLoader : public BpDataLoader {
public:
    BpJsonLoader();
    // The reply as an object; nothing (and the reason) when it is none.
    std::optional<nlohmann::json> parse(const std::string& body, std::string* error) override;

protected:
    Parser parser() const override;
};
