// The threads of the pipeline and of the library: started with a stack of
// the size they need rather than the system's default, which is commonly
// 8 MiB of address space a thread. Under an address-space limit, those stacks alone kept workers
// from starting, or left no room for the buffers of those that did.
// Joined when destroyed, as std::jthread is.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <pthread.h>

namespace stackvm {

class thread {
 public:
  thread() = default;
  // Runs body on a new thread; raises std::system_error where the system
  // starts none, and std::bad_alloc where memory runs out.
  explicit thread(std::function<void()> body);
  thread(thread&& other) noexcept : id_(other.id_), running_(other.running_) { other.running_ = false; }
  thread& operator=(thread&& other) noexcept;
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  ~thread() { join(); }

  void join();

 private:
  pthread_t id_{};
  bool running_ = false;
};

}  // namespace stackvm
