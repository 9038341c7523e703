#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Runtime.h"
#include "ui/transfer/SupPeerRequests.h"

// The account's device registry as the screens see it: every request is
// counted, and the scripted answer comes on the main loop.
struct ScriptedSupPipe {
    struct Answer {
        int result = 200;
        SupPeerList peers;
    };
    std::vector<std::string> mCalls;
    std::optional<Answer> peerListAnswer;
    std::uint32_t next = 1;

    const std::vector<std::string>& calls() const { return mCalls; }

    void install() {
        auto& pipe = SupPeerRequests::pipe();
        pipe.loginSup = [this](std::shared_ptr<IBpSameUserPipeListener>) {
            mCalls.push_back("loginSup");
            return next++;
        };
        pipe.getSupPeerList = [this](std::shared_ptr<IBpSameUserPipeListener> listener) {
            mCalls.push_back("getSupPeerList");
            std::uint32_t task = next++;
            if (peerListAnswer) {
                Answer answer = *peerListAnswer;
                kit::performAfter(std::chrono::milliseconds(0), [listener, answer, task] {
                    listener->onGetSupPeerListRet(answer.result, answer.peers, {}, task);
                });
            }
            return task;
        };
        pipe.cancel = [](std::uint32_t) {};
    }
    static ScriptedSupPipe& instance() {
        static ScriptedSupPipe pipe;
        return pipe;
    }
    // Scripted again, with no calls and no answer.
    void reset() {
        mCalls.clear();
        peerListAnswer.reset();
        install();
    }
    // The cloud facade again.
    static void uninstall() { SupPeerRequests::pipe() = SupPeerRequests::cloudPipe(); }
};
