// The updater facility the check and the commands drive: built from the configuration, it reads the
// release manifest, downloads a package and verifies its signature before handing the bytes out,
// and installs a verified package over the executable. Its transfers block: call them off the runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/config.h"
#include "updater/http_fetch.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace velloquent::updater {

class UpdateClient {
 public:
  // Checks the configuration: an https endpoint, a valid public key (empty: updates disabled), a
  // semantic running version and a platform with published packages.
  static std::expected<UpdateClient, std::string> build(const UpdaterConfig& config);

  // The release when it is strictly newer than the running version; nothing when up to date.
  std::expected<std::optional<Release>, std::string> check(const CancelCheck& cancelled) const;

  // The package bytes, only once their signature has verified against the configured key.
  // on_finished is called when the transfer has ended well, before the signature is checked.
  std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release, const ChunkCallback& on_chunk,
                                                                 const std::function<void()>& on_finished,
                                                                 const CancelCheck& cancelled) const;

  // Puts the executable of a verified package in place of the configured (or running) executable.
  // Returns the path installed to.
  std::expected<std::filesystem::path, std::string> install(std::span<const std::uint8_t> package) const;

 private:
  UpdateClient(UpdaterConfig config, MinisignPublicKey key, SemVer running);
  UpdaterConfig config_;
  MinisignPublicKey key_;
  SemVer running_;
};

}  // namespace velloquent::updater
