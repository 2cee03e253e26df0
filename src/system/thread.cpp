#include "system/thread.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace stackvm {

namespace {

// What a pipeline thread needs: no thread recurses, and the largest frame,
// a batch's failure flags, is a kilobyte. The sanitizers' frames are
// several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t stack_size = std::size_t{8} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t stack_size = std::size_t{8} << 20;
#else
constexpr std::size_t stack_size = std::size_t{256} << 10;
#endif
#else
constexpr std::size_t stack_size = std::size_t{256} << 10;
#endif

void* start(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

thread::thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category());
  // Where the system asks for more, as some do for the least stack, the
  // default serves.
  pthread_attr_setstacksize(&attr, stack_size);
  error = pthread_create(&id_, &attr, start, owned.get());
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category());
  owned.release();
  running_ = true;
}

thread& thread::operator=(thread&& other) noexcept {
  if (this != &other) {
    join();
    id_ = other.id_;
    running_ = std::exchange(other.running_, false);
  }
  return *this;
}

void thread::join() {
  if (running_) {
    pthread_join(id_, nullptr);
    running_ = false;
  }
}

}  // namespace stackvm
