#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vorn::rest::transport {

// A JSON answer written while it is produced: the handler's thread puts pieces in, the
// connection's strand takes them out and sends them as chunks.
//
// Contract: put() is called by one producer thread and blocks while more than the window is
// queued (the client reads slower than the handler writes), each wait bounded by the time-out
// given at construction; it returns false once the stream failed (the wait ran out, the
// connection ended): the producer then stops. finish() ends the stream. take() is called by the
// connection's strand only; when it answers Empty, the stream calls the resume function once the
// next piece or the end is there.
class JsonStream {
public:
    JsonStream(std::size_t window, std::chrono::milliseconds waitBound);

    enum class Take { Piece, Empty, End, Failed };

    bool put(QByteArray piece);
    void finish();
    // The connection ended or gave up: producers stop.
    void abandon();

    void setResume(std::function<void()> resume);
    Take take(QByteArray& piece);

private:
    std::mutex m_lock;
    std::condition_variable m_room;
    std::deque<QByteArray> m_pieces;
    std::size_t m_queued = 0;
    std::size_t m_window;
    std::chrono::milliseconds m_waitBound;
    bool m_finished = false;
    bool m_failed = false;
    bool m_waiting = false; // the strand found nothing and waits for resume
    std::function<void()> m_resume;
};

} // namespace vorn::rest::transport
