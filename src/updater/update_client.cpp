/*
 * Validates the updater configuration into a client and then drives the three network and disk
 * steps through it: reading the manifest, downloading and verifying a package, and installing it.
 * build checks its inputs in a fixed order and returns the first failure as text. check and
 * download share the same https_get helper but use separate size caps and timeouts. install can
 * only replace the executable with a package whose executable has first been shown to run here.
 * Each step's failure is returned with a message naming that step.
 */
#include "updater/update_client.h"

#include <fmt/format.h>

#include "updater/install.h"
#include "updater/package.h"

namespace velloquent::updater {

namespace {

constexpr std::string_view kHttpsScheme = "https://";

}  // namespace

UpdateClient::UpdateClient(UpdaterConfig config, MinisignPublicKey key, SemVer running)
    : config_(std::move(config)), key_(key), running_(std::move(running)) {}

std::expected<UpdateClient, std::string> UpdateClient::build(const UpdaterConfig& config) {
  // Checked before anything else, so a build with no key reports that updates are disabled rather
  // than a key or endpoint error.
  if (config.public_key.empty()) {
    return std::unexpected(std::string("Updates are disabled: no update public key is configured"));
  }
  auto key = parse_public_key(config.public_key);
  if (!key) {
    return std::unexpected(key.error());
  }
  if (!config.endpoint.starts_with(kHttpsScheme)) {
    return std::unexpected(fmt::format("The update endpoint is not an https address: \"{}\"", config.endpoint));
  }
  if (config.platform.empty()) {
    return std::unexpected(std::string("No updates are published for this platform"));
  }
  auto running = parse_semver(config.current_version);
  if (!running) {
    return std::unexpected(fmt::format("The running version is unusable: {}", running.error()));
  }
  // The client keeps its own copy of the configuration, so later changes to the managed
  // configuration only reach a client built afterwards.
  return UpdateClient(config, *key, std::move(*running));
}

std::expected<std::optional<Release>, std::string> UpdateClient::check(const CancelCheck& cancelled) const {
  // Manifest-sized limits: the manifest's byte cap and timeout, with the shared connect timeout
  // and redirect cap.
  const FetchLimits limits{config_.limits.manifest_bytes, config_.timings.connect_timeout,
                           config_.timings.manifest_timeout, config_.limits.max_redirects};
  // No chunk callback here; the manifest is fetched whole and only the cancel check can stop it.
  auto body = https_get(config_.endpoint, limits, nullptr, cancelled);
  if (!body) {
    return std::unexpected(fmt::format("Failed to fetch the release manifest from {}: {}", config_.endpoint, body.error()));
  }
  auto release =
      parse_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), config_.platform);
  if (!release) {
    return std::unexpected(release.error());
  }
  auto version = parse_semver(release->version);
  if (!version) {
    return std::unexpected(fmt::format("The release manifest's version is unusable: {}", version.error()));
  }
  // Equal or older means up to date: running 1.2.0 with manifest 1.2.0-rc.1 (less) or 1.2.0+b2
  // (equal) both give an empty optional.
  if (compare_precedence(*version, running_) != std::strong_ordering::greater) {
    return std::optional<Release>{};
  }
  return std::optional<Release>(std::move(*release));
}

std::expected<std::vector<std::uint8_t>, std::string> UpdateClient::download(const Release& release,
                                                                             const ChunkCallback& on_chunk,
                                                                             const std::function<void()>& on_finished,
                                                                             const CancelCheck& cancelled) const {
  const FetchLimits limits{config_.limits.package_bytes, config_.timings.connect_timeout,
                           config_.timings.package_timeout, config_.limits.max_redirects};
  // on_chunk is passed straight through to the transfer, so a caller sees progress as the bytes
  // arrive.
  auto bytes = https_get(release.url, limits, on_chunk, cancelled);
  if (!bytes) {
    return std::unexpected(fmt::format("Failed to download the update from {}: {}", release.url, bytes.error()));
  }
  // Called after a successful transfer but before verification, so it runs even when the signature
  // check below then fails.
  if (on_finished) {
    on_finished();
  }
  // The bytes leave this method only after verification, so an unverified package never reaches
  // the caller.
  if (auto verified = verify_signature(key_, release.signature, *bytes); !verified) {
    return std::unexpected(fmt::format("The update's signature does not verify: {}", verified.error()));
  }
  return bytes;
}

std::expected<std::filesystem::path, std::string> UpdateClient::install(std::span<const std::uint8_t> package) const {
  // An empty configured executable falls back to the path of the running executable.
  std::filesystem::path target = config_.executable;
  if (target.empty()) {
    auto running = running_executable();
    if (!running) {
      return std::unexpected(fmt::format("Failed to install the update: {}", running.error()));
    }
    target = std::move(*running);
  }
  // The package entry is chosen by the target's file name, with the package byte cap as its size
  // bound.
  auto executable = executable_from_package(package, target.filename().string(), config_.limits.package_bytes);
  if (!executable) {
    return std::unexpected(fmt::format("Failed to install the update: {}", executable.error()));
  }
  // Runs before the replacement, so a failure here leaves the current executable untouched.
  if (auto runs = check_runs_here(*executable); !runs) {
    return std::unexpected(fmt::format("Failed to install the update: {}", runs.error()));
  }
  if (auto replaced = replace_executable(target, *executable); !replaced) {
    return std::unexpected(fmt::format("Failed to install the update: {}", replaced.error()));
  }
  return target;
}

}  // namespace velloquent::updater
