#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vorn {

// Unbounded queue of many producers and one consumer (intrusive, after D. Vyukov). push never
// locks or waits; pop runs on the one consumer thread only.
template <class T>
class MpscQueue {
public:
    MpscQueue() : m_head(&m_stub), m_tail(&m_stub) {}
    ~MpscQueue() { clear(); }

    MpscQueue(const MpscQueue&) = delete;
    MpscQueue& operator=(const MpscQueue&) = delete;

    void push(T value)
    {
        Node* node = new Node{std::move(value)};
        pushNode(node);
    }

    // The oldest value; nothing when the queue is empty or a push is half done.
    std::optional<T> pop()
    {
        Node* tail = m_tail;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (tail == &m_stub) {
            if (!next)
                return std::nullopt;
            m_tail = next;
            tail = next;
            next = next->next.load(std::memory_order_acquire);
        }
        if (next) {
            m_tail = next;
            std::optional<T> out(std::move(tail->value));
            delete tail;
            return out;
        }
        if (tail != m_head.load(std::memory_order_acquire))
            return std::nullopt; // a producer is between its two steps
        m_stub.next.store(nullptr, std::memory_order_relaxed);
        pushNode(&m_stub);
        next = tail->next.load(std::memory_order_acquire);
        if (next) {
            m_tail = next;
            std::optional<T> out(std::move(tail->value));
            delete tail;
            return out;
        }
        return std::nullopt;
    }

    // True when nothing was pushed that pop has not taken; consumer side only. A push half done
    // counts as a value.
    bool empty() const { return m_tail == &m_stub && m_head.load(std::memory_order_acquire) == &m_stub; }

    // Drops every value; consumer side only.
    void clear()
    {
        while (pop()) {
        }
    }

private:
    struct Node {
        T value{};
        std::atomic<Node*> next{nullptr};
    };

    void pushNode(Node* node)
    {
        node->next.store(nullptr, std::memory_order_relaxed);
        Node* prev = m_head.exchange(node, std::memory_order_acq_rel);
        prev->next.store(node, std::memory_order_release);
    }

    Node m_stub;
    std::atomic<Node*> m_head;
    Node* m_tail;
};

} // namespace vorn
