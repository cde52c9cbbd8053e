// Shared by the session tests: a peer with a fresh certificate that the client trusts through
// VELLOQUENT_CA_FILE, a runtime (io_context threads and a blocking pool), and a result waiter.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "peer/service/test_peer.h"
#include "support/process.h"
#include "transcribe/error.h"
#include "transcribe/session.h"

namespace velloquent::transcribe::test {

namespace peer = velloquent::testing::peer;
using namespace std::chrono_literals;

// How long a test waits for a session that should finish well before it.
inline constexpr std::chrono::seconds kSessionDeadline{40};

class Runtime {
 public:
  Runtime() : guard_(io_.get_executor()) {
    for (int i = 0; i < kThreads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~Runtime() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
      t.join();
    }
    pool_.join();
  }
  SessionRuntime handle() { return SessionRuntime{io_, pool_}; }
  boost::asio::io_context& io() { return io_; }

 private:
  static constexpr int kThreads = 2;
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Collects callback texts from the session's thread.
class Texts {
 public:
  TextCallback callback() {
    return [this](std::string text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(std::move(text));
    };
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::size_t size() const { return get().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class ResultWaiter {
 public:
  ResultCallback callback() {
    return [promise = promise_](Result r) { promise->set_value(std::move(r)); };
  }
  // The result, or an error naming the time-out.
  Result wait(std::chrono::milliseconds timeout = kSessionDeadline) {
    if (future_.wait_for(timeout) != std::future_status::ready) {
      return std::unexpected(Error::plain("test: the session did not finish"));
    }
    return future_.get();
  }
  bool ready() { return future_.wait_for(0ms) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<Result>> promise_ = std::make_shared<std::promise<Result>>();
  std::future<Result> future_ = promise_->get_future();
};

// Environment for one test: the peer's host as the default region, its certificate as the CA
// bundle, and a home without settings.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_log_stdout(false);
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("VELLOQUENT_HOST_GLOBAL");
  }

  void start_peer(const nlohmann::json& script) { start_peer(script, peer::make_self_signed_certificate()); }

  void start_peer(const nlohmann::json& script, const peer::Certificate& served,
                  std::optional<std::string> trusted_pem = std::nullopt) {
    peer_ = std::make_unique<peer::Peer>(script, served);
    const auto ca = home_.path() / "ca.pem";
    testing::write_file(ca, trusted_pem.value_or(served.cert_pem));
    setenv("VELLOQUENT_CA_FILE", ca.c_str(), 1);
    setenv("VELLOQUENT_HOST_DEFAULT", peer_->host().c_str(), 1);
  }

  peer::ConnectionRecord only_connection() {
    // The record is final once the peer has seen the connection end. After a stalled read the peer
    // first takes in what the client's kernel still holds (up to 4 MB): 0.2-4 s on a busy machine.
    EXPECT_TRUE(peer_->wait_for([](const auto& all) { return all.size() == 1 && all[0].finished; },
                                kSessionDeadline));
    auto all = peer_->connections();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? peer::ConnectionRecord{} : all[0];
  }

  testing::TempDir home_;
  std::unique_ptr<peer::Peer> peer_;
};

// Every expected line appears in the log, in this order (other lines may come between them).
inline void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& want : expected) {
    at = std::find(at, lines.end(), want);
    if (at == lines.end()) {
      ADD_FAILURE() << "not logged (in this order): " << want;
      return;
    }
    ++at;
  }
}

inline std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return out;
}

// A WAV file as the recorder writes it: 44-byte header, mono 16-bit, then the data.
inline std::vector<std::uint8_t> wav_of(std::uint32_t rate, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(44 + data.size(), 0);
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto tag = [&](std::size_t at, std::string_view t) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(t[i]);
  };
  tag(0, "RIFF");
  put(4, static_cast<std::uint32_t>(36 + data.size()), 4);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, rate, 4);
  put(28, rate * 2, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  tag(36, "data");
  put(40, static_cast<std::uint32_t>(data.size()), 4);
  for (std::size_t i = 0; i < data.size(); ++i) out[44 + i] = data[i];
  return out;
}

}  // namespace velloquent::transcribe::test
