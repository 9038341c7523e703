#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One item of the outgoing queue: a text packet, or data (isData 1).
struct MessageCell {
    std::optional<std::string> Message;
    std::vector<std::uint8_t> Data;
    int isData = 0;

    static std::shared_ptr<MessageCell> text(std::string message);
    static std::shared_ptr<MessageCell> data(std::vector<std::uint8_t> bytes);
};

// First in, first out, for several threads: every operation holds the
// queue's lock.
class NSQueue {
public:
    NSQueue() = default;
    ~NSQueue();
    NSQueue(const NSQueue&) = delete;
    NSQueue& operator=(const NSQueue&) = delete;

    void enqueue(std::shared_ptr<MessageCell> item);
    // The oldest item, removed; none when empty.
    std::shared_ptr<MessageCell> dequeue();
    void clear();
    int count() const;

private:
    mutable std::mutex mMutex;
    std::deque<std::shared_ptr<MessageCell>> m_array;
};
