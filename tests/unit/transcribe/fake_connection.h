// A scripted connection for the unit ring: records every send, fails the send with a chosen number
// (its cause is "cause N"), and answers each successful send with the items a script returns. Items
// reach the session's reader on its strand, as the real reader's do; a drop ends the reader.
#pragma once

#include <boost/asio/post.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transcribe/connection.h"

namespace velloquent::transcribe::test {

struct FakeScript {
  std::size_t fail_send = 0;  // 1-based number of the send that fails; 0: none
  // The items to deliver after a successful send, from its number and what was sent ("binary N"
  // for a binary frame of N bytes).
  std::function<std::vector<WsItem>(std::size_t number, const std::string& sent)> answer;
  std::vector<WsItem> on_connect;  // delivered once the reader starts
};

// What the fake saw; shared with the test, read once the session has finished.
struct FakeRecord {
  std::mutex mutex;
  std::vector<std::string> sends;  // every send attempted, failed ones too
  bool dropped = false;
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return sends;
  }
};

class FakeConnection final : public Connection {
 public:
  FakeConnection(Strand strand, FakeScript script, std::shared_ptr<FakeRecord> record)
      : strand_(strand), script_(std::move(script)), record_(std::move(record)) {
    pending_ = script_.on_connect;
  }
  ~FakeConnection() override { drop(); }

  const std::string& upgrade_status() const override { return status_; }

  boost::asio::awaitable<SendResult> send_text(std::string text) override { co_return on_send(std::move(text)); }
  boost::asio::awaitable<SendResult> send_binary(std::span<const std::uint8_t> bytes) override {
    co_return on_send("binary " + std::to_string(bytes.size()));
  }

  void start_reader(std::function<void(WsItem)> sink) override {
    sink_ = std::move(sink);
    deliver(std::move(pending_));
  }

  // Delivers an item to the reader now, as if the peer had just sent it.
  void push(WsItem item) { deliver({std::move(item)}); }

  // As the real connection: the reader's last item is a read error naming the drop.
  void drop() override {
    {
      std::lock_guard lock(record_->mutex);
      record_->dropped = true;
    }
    if (alive_->dropped) {
      return;
    }
    alive_->dropped = true;
    if (sink_) {
      boost::asio::post(strand_, [alive = alive_, sink = sink_] {
        if (!alive->ended) {
          alive->ended = true;
          sink(WsItem{WsItem::Kind::ReadError, "connection dropped"});
        }
      });
    }
  }

 private:
  struct Alive {
    bool dropped = false;
    bool ended = false;  // the reader has had its last item
  };

  SendResult on_send(std::string sent) {
    std::size_t number = 0;
    {
      std::lock_guard lock(record_->mutex);
      record_->sends.push_back(sent);
      number = record_->sends.size();
    }
    if (number == script_.fail_send) {
      return std::unexpected("cause " + std::to_string(number));
    }
    if (script_.answer) {
      deliver(script_.answer(number, sent));
    }
    return {};
  }

  void deliver(std::vector<WsItem> items) {
    if (!sink_) {
      pending_.insert(pending_.end(), items.begin(), items.end());
      return;
    }
    for (auto& item : items) {
      boost::asio::post(strand_, [alive = alive_, sink = sink_, item = std::move(item)]() mutable {
        if (!alive->dropped && !alive->ended) {
          alive->ended = item.kind == WsItem::Kind::End || item.kind == WsItem::Kind::ReadError;
          sink(std::move(item));
        }
      });
    }
  }

  Strand strand_;
  FakeScript script_;
  std::shared_ptr<FakeRecord> record_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  std::function<void(WsItem)> sink_;
  std::vector<WsItem> pending_;
  std::string status_ = "101 Switching Protocols";
};

// Coroutines take their inputs by value, so nothing depends on the lifetime of a lambda's captures.
inline boost::asio::awaitable<ConnectResult> open_fake(Strand strand, FakeScript script,
                                                       std::shared_ptr<FakeRecord> record) {
  co_return std::unique_ptr<Connection>(new FakeConnection(strand, std::move(script), std::move(record)));
}
inline boost::asio::awaitable<ConnectResult> fail_to_open(std::string cause) { co_return std::unexpected(cause); }

inline Connector fake_connector(FakeScript script, std::shared_ptr<FakeRecord> record) {
  return [script, record](Strand strand, std::string, std::chrono::milliseconds, std::chrono::milliseconds) {
    return open_fake(strand, script, record);
  };
}

inline Connector failing_connector(std::string cause) {
  return [cause](Strand, std::string, std::chrono::milliseconds, std::chrono::milliseconds) {
    return fail_to_open(cause);
  };
}

inline WsItem text_item(std::string text) { return WsItem{WsItem::Kind::Text, std::move(text)}; }

}  // namespace velloquent::transcribe::test
