#pragma once

#include <memory>
#include <variant>

#include "common/Text.h"

class TpPeer;
class TpShakeFileGroup;

// What a parsed peer document turned out to be.
class TpProcessorParserResult {
public:
    enum Type : int {
        kNothing = 0,         // not a command document this reader knows
        kServerInfoReq = 1,   // mResult: the TpPeer described
        kSendFileReq = 2,     // mResult: the TpShakeFileGroup offered
        kServerInfoResp = 3,  // mResult: the TpPeer described
        kSendFileResp = 4,    // mResult: the transaction id text
    };
    using Result = std::variant<std::monostate, std::shared_ptr<TpPeer>,
                                std::shared_ptr<TpShakeFileGroup>, Text>;

    int mType = kNothing;
    Result mResult;

    std::shared_ptr<TpPeer> peer() const {
        auto* held = std::get_if<std::shared_ptr<TpPeer>>(&mResult);
        return held != nullptr ? *held : nullptr;
    }
    std::shared_ptr<TpShakeFileGroup> fileGroup() const {
        auto* held = std::get_if<std::shared_ptr<TpShakeFileGroup>>(&mResult);
        return held != nullptr ? *held : nullptr;
    }
    Text transactionId() const {
        auto* held = std::get_if<Text>(&mResult);
        return held != nullptr ? *held : std::nullopt;
    }
};
