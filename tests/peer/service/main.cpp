// velloquent-test-peer SCRIPT.json [--cert-out FILE] [--record FILE]
// Starts the scripted peer (see test_peer.h for the script format), writes its certificate (PEM) to
// --cert-out for VELLOQUENT_CA_FILE, prints the port on standard output, and runs until SIGTERM or
// SIGINT. With --record, the records of every connection are written to FILE as JSON after each
// change and at exit.
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "peer/service/test_peer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

bool write_text(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      return false;
    }
    out << text;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velloquent::testing::peer;
  std::string script_path;
  std::string cert_out;
  std::string record_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cert-out" && i + 1 < argc) {
      cert_out = argv[++i];
    } else if (arg == "--record" && i + 1 < argc) {
      record_path = argv[++i];
    } else if (script_path.empty()) {
      script_path = arg;
    } else {
      std::cerr << "usage: velloquent-test-peer SCRIPT.json [--cert-out FILE] [--record FILE]\n";
      return 2;
    }
  }
  if (script_path.empty()) {
    std::cerr << "usage: velloquent-test-peer SCRIPT.json [--cert-out FILE] [--record FILE]\n";
    return 2;
  }
  std::ifstream in(script_path);
  const auto script = nlohmann::json::parse(in, nullptr, false);
  if (script.is_discarded()) {
    std::cerr << "velloquent-test-peer: the script is not JSON\n";
    return 2;
  }
  const Certificate cert = make_self_signed_certificate();
  if (!cert_out.empty() && !write_text(cert_out, cert.cert_pem)) {
    std::cerr << "velloquent-test-peer: cannot write " << cert_out << "\n";
    return 2;
  }
  try {
    Peer peer(script, cert);
    std::mutex write_mutex;
    auto save = [&] {
      if (record_path.empty()) {
        return;
      }
      nlohmann::json all = nlohmann::json::array();
      for (const auto& r : peer.connections()) {
        all.push_back(to_json(r));
      }
      std::lock_guard lock(write_mutex);
      write_text(record_path, all.dump(2));
    };
    save();
    peer.on_change(save);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::cout << peer.port() << std::endl;
    while (g_stop == 0) {
      peer.wait_for([](const auto&) { return g_stop != 0; }, std::chrono::milliseconds(100));
    }
    peer.on_change(nullptr);
    save();
  } catch (const std::exception& e) {
    std::cerr << "velloquent-test-peer: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
