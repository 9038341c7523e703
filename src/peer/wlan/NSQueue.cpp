/*
 * Holds message cells in arrival order between threads, with text and data building the cells and
 * one mutex guarding the deque they pass through.
 */
#include "peer/wlan/NSQueue.h"

#include "platform/Log.h"

std::shared_ptr<MessageCell> MessageCell::text(std::string message) {
    auto cell = std::make_shared<MessageCell>();
    cell->Message = std::move(message);
    return cell;
}

std::shared_ptr<MessageCell> MessageCell::data(std::vector<std::uint8_t> bytes) {
    auto cell = std::make_shared<MessageCell>();
    cell->Data = std::move(bytes);
    cell->isData = 1;
    return cell;
}

NSQueue::~NSQueue() {
    platform::logLine("m_array release");
}

void NSQueue::enqueue(std::shared_ptr<MessageCell> item) {
    std::scoped_lock lock(mMutex);
    m_array.push_back(std::move(item));
}

std::shared_ptr<MessageCell> NSQueue::dequeue() {
    std::scoped_lock lock(mMutex);
    // The test and the pop share one lock, since another thread could otherwise take the last cell
    // between them. Nothing waits here: an empty queue answers at once.
    if (m_array.empty()) {
        return nullptr;
    }
    auto item = std::move(m_array.front());
    m_array.pop_front();
    return item;
}

void NSQueue::clear() {
    std::scoped_lock lock(mMutex);
    m_array.clear();
}

int NSQueue::count() const {
    std::scoped_lock lock(mMutex);
    return static_cast<int>(m_array.size());
}
