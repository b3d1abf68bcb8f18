#pragma once
// Clang's thread-safety analysis (-Wthread-safety): what a lock guards and which calls need
// it held are written on the code, and a Clang build checks every access against them. Other
// compilers see plain code.
//
// libstdc++'s std::mutex carries no annotations, so the server's locks are the wrappers below:
// Mutex, and MutexLock to hold one for a scope. A condition variable waits on the
// std::unique_lock inside a MutexLock (Wait, WaitUntil), and its caller tests the condition
// in the scope that holds the lock, where the analysis sees it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELMORA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VELMORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VELMORA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VELMORA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace server {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    [[nodiscard]] bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex from construction to the end of the scope, or to Unlock.
struct AdoptLock {};
inline constexpr AdoptLock kAdoptLock{};

class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    // Takes over a lock the caller holds already (after TryLock, say).
    MutexLock(Mutex& mutex, AdoptLock) REQUIRES(mutex) : lock_(mutex.mutex_, std::adopt_lock) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { lock_.unlock(); }

    // Waits on `wake` for a notice, letting the lock go meanwhile and holding it again before
    // it answers. A caller tests its condition in a loop around this, under the lock.
    void Wait(std::condition_variable& wake) { wake.wait(lock_); }
    // The same, up to a deadline: false once `until` has come. A wake-up may be spurious
    // either way.
    bool WaitUntil(std::condition_variable& wake, std::chrono::steady_clock::time_point until) {
        return wake.wait_until(lock_, until) == std::cv_status::no_timeout;
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace server
