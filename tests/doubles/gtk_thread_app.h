// Test double of the App handle over a real GTK main loop: a thread initialises GTK and runs the loop,
// standing in for the main thread; post_to_main queues work into that loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "doubles/minimal_app.h"

namespace velloquent::testing {

class GtkThreadApp final : public MinimalApp {
 public:
  GtkThreadApp() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      if (!gtk_init_check(nullptr, nullptr)) {
        ready.set_value(false);
        return;
      }
      loop_ = g_main_loop_new(nullptr, FALSE);
      ready.set_value(true);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    });
    if (!started.get()) {
      thread_.join();
      throw std::runtime_error("GTK could not be initialised");
    }
  }
  ~GtkThreadApp() override {
    post_to_main([this] { g_main_loop_quit(loop_); });
    thread_.join();
  }

  void post_to_main(std::function<void()> work) override {
    // Always queued, never run in the caller, even while the loop is not yet running.
    auto* job = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void emit(std::string_view, std::string) override {}
  boost::asio::io_context& runtime() override { return io_; }
  boost::asio::thread_pool& blocking_pool() override { return pool_; }

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace velloquent::testing
