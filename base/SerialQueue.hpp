#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zolvat {

// A worker thread that runs submitted jobs one at a time, in submission order, for work that must
// stay off the main loop. Results go back through MainLoop::post.
class SerialQueue {
public:
    using Job = std::function<void()>;

    explicit SerialQueue(std::string label);
    // Shuts down: runs the jobs already submitted, then joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Queues a job; false (and the job dropped) once the queue is shut down. A job that throws is
    // reported on standard error and the queue goes on with the next one.
    bool submit(Job job);

    // Blocks until every job submitted before the call has finished. Not from a job of this queue
    // (std::logic_error), which would wait for itself.
    void waitUntilIdle();

    // Refuses new jobs, finishes the submitted ones and joins the worker; harmless when repeated.
    // From a job of this queue it returns at once and the worker finishes on its own.
    void shutdown();

    // True on this queue's worker thread.
    bool isCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zolvat
