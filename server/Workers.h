#pragma once
// The library's task queue: threads made as work comes, up to a limit, and kept for
// reuse. It only hands accepted sockets over to the front's epoll set (HttpFront).
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

class Workers : public httplib::TaskQueue {
  public:
    explicit Workers(size_t maxThreads) : max_(maxThreads) {}
    ~Workers() override { shutdown(); }

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

  private:
    void Work();

    size_t max_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace server
