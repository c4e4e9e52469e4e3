#pragma once
// Scheduling priority of the calling thread. A port worker asks for the highest priority
// the station grants to time-critical work as its first act, so a loaded machine does not
// starve the drives' command sequences; when the system refuses (no rights), the worker
// runs at normal priority and nothing else changes.
namespace stampline {

class ThreadPriority {
public:
    virtual ~ThreadPriority() = default;
    // Raises the priority of the calling thread only. False when the system refused; the
    // thread then keeps the priority it had.
    virtual bool RaiseCurrentThreadPriority() = 0;
};

}  // namespace stampline
