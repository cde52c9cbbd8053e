// Emacs (the GTK build, started with -Q) with a buffer of its own in front. Its server lets the test
// empty that buffer and have Emacs itself write the buffer to a file, which held() reads back.
#include <fmt/format.h>

#include "support/app/desktop_tools.h"
#include "target_app.h"

namespace velloquent::testing {

namespace {

// The same title is set as Emacs's frame-title-format and passed to find_window, so both uses must
// keep the same string.
constexpr const char* kTitle = "delivery-emacs";

class EmacsApp : public EmacsTarget {
 public:
  std::string name() const override { return "emacs"; }

  std::vector<std::string> missing_programs() const override { return programs_missing({"emacs", "emacsclient"}); }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    env_ = environment.env;
    env_["HOME"] = environment.dir.string();
    // This path joins the server-socket-dir and server-name set in the init expression below; eval
    // reaches Emacs only through it, so the two must change together.
    socket_ = environment.dir / "server" / "target";
    held_file_ = environment.dir / "held.txt";
    Child::Options options;
    options.env = env_;
    options.unset_env = {"GTK_IM_MODULE", "XMODIFIERS"};
    options.stdout_file = environment.dir / "emacs.out";
    options.stderr_file = environment.dir / "emacs.err";
    const std::string init = fmt::format(
        "(progn (setq server-socket-dir \"{}\" server-name \"target\") (server-start)"
        " (setq frame-title-format \"{}\") (switch-to-buffer (get-buffer-create \"dictation\"))"
        " (delete-other-windows))",
        (environment.dir / "server").string(), kTitle);
    // The child is spawned with env_, which includes HOME set to the test directory, so -Q plus
    // that HOME keeps the user's own setup out.
    child_ = Child::spawn({"emacs", "-Q", "--eval", init}, options);
    // Readiness means the server answers: evaluating "t" through emacsclient is retried until it
    // succeeds or kStartDeadline passes.
    if (!wait_until([&] { return eval("t").has_value(); }, kStartDeadline)) {
      return std::unexpected("emacs did not start its server: " + read_file(environment.dir / "emacs.err"));
    }
    return find_window(environment, kTitle);
  }

  std::expected<void, std::string> prepare() override {
    // The buffer is cleared through the server rather than by keys, and the expression ends in t
    // so success yields a value.
    if (auto emptied = eval("(with-current-buffer \"dictation\" (erase-buffer) t)"); !emptied) {
      return std::unexpected("emacs: " + emptied.error());
    }
    if (auto front = to_front(); !front) return front;
    // Emptiness is checked by reading the buffer back, and the error carries either the leftover
    // text or the read failure.
    if (auto now = held(); !now || !now->empty()) {
      return std::unexpected("emacs buffer was not emptied: " + (now ? *now : now.error()));
    }
    return {};
  }

  // Emacs writes its buffer as UTF-8 (no conversion of line ends) to a file of the test's.
  std::expected<std::string, std::string> held() override {
    // The earlier snapshot is deleted first, so text from a previous call is never read back as
    // the current buffer.
    std::filesystem::remove(held_file_);
    // In write-region, nil for both START and END writes the whole buffer, and 'silent keeps Emacs
    // from echoing the write.
    const auto written =
        eval(fmt::format("(with-current-buffer \"dictation\" (let ((coding-system-for-write 'utf-8-unix))"
                         " (write-region nil nil \"{}\" nil 'silent)) t)",
                         held_file_.string()));
    if (!written) return std::unexpected(written.error());
    return read_file(held_file_);
  }

  std::expected<std::string, std::string> eval(const std::string& expression) const override {
    const auto result = run_tool({"emacsclient", "-s", socket_.string(), "--eval", expression}, env_);
    // A nonzero exit from emacsclient turns its output into the error text.
    if (result.status != 0) return std::unexpected("emacsclient failed: " + result.out);
    return result.out;
  }

 private:
  std::map<std::string, std::string> env_;
  std::filesystem::path socket_;
  std::filesystem::path held_file_;
};

}  // namespace

std::unique_ptr<EmacsTarget> make_emacs() { return std::make_unique<EmacsApp>(); }

}  // namespace velloquent::testing
