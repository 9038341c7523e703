#pragma once

#include <any>
#include <cstdint>

// Hears how a feedback report went: 0 when the service took it, else the
// loader's code.
class UserFeedbackListener {
public:
    virtual ~UserFeedbackListener() = default;
    virtual void commitFeedbackRet(int /*result*/, const std::any& /*userData*/,
                                   std::uint32_t /*taskId*/) {}
};
