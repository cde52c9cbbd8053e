// The async runtime owned by an app handle: an Asio io_context run by a small pool of threads, and a
// separate pool for blocking work. Both stop and join when the runtime is destroyed.
#pragma once

#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velloquent::shell {

class Runtime {
 public:
  static constexpr int kRuntimeThreads = 2;
  static constexpr int kBlockingThreads = 4;

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return *io_; }
  boost::asio::thread_pool& blocking() { return *blocking_; }

 private:
  struct Guard;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::vector<std::thread> threads_;
};

}  // namespace velloquent::shell
