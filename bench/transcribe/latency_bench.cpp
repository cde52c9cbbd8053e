// Latency from a PCM chunk put into the recorder's channel to its frame arriving at the local peer
// over loopback TLS, through a running streaming session (pump, bounded queue, session task), against
// the same frame written directly on an open connection in the same run. Prints median and 99th
// percentile of both and what the session adds.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/log.h"
#include "peer/service/test_peer.h"
#include "support/process.h"
#include "transcribe/asr_stream.h"
#include "transcribe/ws_connection.h"

namespace {

using namespace velloquent;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr std::size_t kChunks = 2000;       // frames measured per path
constexpr std::size_t kWarmup = 50;         // frames sent before measuring
constexpr std::size_t kChunkBytes = 2048;   // 64 ms of 16 kHz PCM
constexpr auto kFrameWait = std::chrono::seconds(5);

struct Stats {
  double median_us;
  double p99_us;
};

Stats stats_of(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool wait_frames(const testing::peer::Peer& peer, std::size_t connection, std::size_t frames) {
  return peer.wait_for(
      [&](const auto& all) { return all.size() > connection && all[connection].audio.size() >= frames; },
      std::chrono::duration_cast<std::chrono::milliseconds>(kFrameWait));
}

}  // namespace

int main() {
  base::set_log_stdout(false);
  testing::TempDir home;
  const auto cert = testing::peer::make_self_signed_certificate();
  // The service answers the start at once, so the session streams without its init wait.
  const nlohmann::json script = {
      {"rules",
       {{{"when", {{"request", "StartTranscription"}}}, {"do", {{{"send", {{"event", "TranscriptionStarted"}}}}}}},
        {{"when", {{"request", "StopTranscription"}}}, {"do", {{{"send", {{"event", "TranscriptionCompleted"}}}}}}}}}};
  testing::peer::Peer peer(script, cert);
  testing::write_file(home.path() / "ca.pem", cert.cert_pem);
  setenv("HOME", home.path().c_str(), 1);
  setenv("VELLOQUENT_CA_FILE", (home.path() / "ca.pem").c_str(), 1);
  setenv("VELLOQUENT_HOST_DEFAULT", peer.host().c_str(), 1);

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  asio::thread_pool pool(2);
  const std::vector<std::uint8_t> chunk(kChunkBytes, 0x11);

  // Both paths are open at once and take turns frame by frame, so that changing load on the machine
  // weighs on both alike. Anchor (connection 0): the frame written directly on an open connection.
  // Session (connection 1): the chunk put into the recorder's channel of a running session.
  transcribe::Strand strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
  auto opened = asio::co_spawn(strand,
                               transcribe::WsConnection::open(strand, "wss://" + peer.host() + "/asr/ws?dt=x",
                                                              transcribe::CONNECT_WAIT, transcribe::SEND_WAIT),
                               asio::use_future)
                    .get();
  if (!opened) {
    fmt::print(stderr, "direct connection failed: {}\n", opened.error());
    std::_Exit(1);
  }
  auto connection = std::move(*opened);
  if (!peer.wait_for([](const auto& all) { return all.size() == 1; }, std::chrono::seconds(5))) {
    std::_Exit(1);
  }
  auto [tx, rx] = transcribe::make_pcm_channel();
  std::promise<transcribe::Result> done;
  transcribe::run_asr_stream_session({io, pool}, std::move(rx), "tok", std::nullopt, {}, {},
                                     [&](transcribe::Result r) { done.set_value(std::move(r)); });

  std::vector<Clock::time_point> direct_sent;
  std::vector<Clock::time_point> session_sent;
  for (std::size_t i = 0; i < kWarmup + kChunks; ++i) {
    direct_sent.push_back(Clock::now());
    asio::co_spawn(strand, connection->send_binary(chunk), asio::use_future).get();
    if (!wait_frames(peer, 0, i + 1)) {
      fmt::print(stderr, "direct frame {} did not arrive\n", i);
      std::_Exit(1);
    }
    session_sent.push_back(Clock::now());
    tx.send(chunk);
    if (!wait_frames(peer, 1, i + 1)) {
      fmt::print(stderr, "session frame {} did not arrive\n", i);
      std::_Exit(1);
    }
  }
  const auto records = peer.connections();
  std::vector<double> direct;
  std::vector<double> session;
  for (std::size_t i = kWarmup; i < kWarmup + kChunks; ++i) {
    direct.push_back(micros(records[0].audio_times[i] - direct_sent[i]));
    session.push_back(micros(records[1].audio_times[i] - session_sent[i]));
  }
  transcribe::close_pcm_stream(tx);
  done.get_future().get();  // the peer answers the stop at once; only the timing matters here
  asio::co_spawn(strand, [c = std::move(connection)]() mutable -> asio::awaitable<void> {
    c.reset();
    co_return;
  }, asio::use_future).get();

  guard.reset();
  for (auto& t : threads) t.join();
  pool.join();

  const Stats d = stats_of(direct);
  const Stats s = stats_of(session);
  fmt::print("chunk-to-socket latency over loopback TLS, {} frames of {} bytes\n", kChunks, kChunkBytes);
  fmt::print("  direct write : median {:8.1f} us   p99 {:8.1f} us\n", d.median_us, d.p99_us);
  fmt::print("  via session  : median {:8.1f} us   p99 {:8.1f} us\n", s.median_us, s.p99_us);
  fmt::print("  added by the session: median {:+.1f} us, p99 {:+.1f} us (goal: p99 under +1000 us)\n",
             s.median_us - d.median_us, s.p99_us - d.p99_us);
  fmt::print("  ratio session/direct: median {:.2f}, p99 {:.2f}\n", s.median_us / d.median_us, s.p99_us / d.p99_us);
  return 0;
}
