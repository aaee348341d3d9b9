#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vq::server {

class Storage;

// The threads that work on whole requests, in the order they were queued; each gives its
// database connection back when it ends.
class WorkerPool
{
public:
    WorkerPool(int threads, Storage &storage);
    ~WorkerPool();

    void enqueue(std::function<void()> job);
    // Lets the queued jobs finish, then ends the threads.
    void shutdown();

private:
    void work();

    Storage &m_storage;
    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_jobs;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_shutdown = false;
};

} // namespace vq::server
