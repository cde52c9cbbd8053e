/*
 * Builds the JSON forms of history entries. entry_tree puts the six fields in a fixed key order,
 * because ordered_json keeps insertion order. compact dumps either a single tree or an array of
 * trees on one line.
 */
#include <nlohmann/json.hpp>

#include "history/history.h"

namespace velloquent::history {

namespace {

using nlohmann::ordered_json;

ordered_json entry_tree(const HistoryEntry& e) {
  ordered_json o = ordered_json::object();
  o["id"] = e.id;
  o["text"] = e.text;
  o["model"] = e.model;
  o["timestamp"] = e.timestamp;
  // An absent optional becomes JSON null instead of a dropped key, so every object carries all six
  // keys.
  o["duration_ms"] = e.duration_ms ? ordered_json(*e.duration_ms) : ordered_json(nullptr);
  o["audio_path"] = e.audio_path ? ordered_json(*e.audio_path) : ordered_json(nullptr);
  return o;
}

std::string compact(const ordered_json& tree) {
  // Indent -1 writes no newlines, non-ASCII text stays unescaped, and replace turns invalid UTF-8
  // into U+FFFD instead of throwing.
  return tree.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_json(const HistoryEntry& entry) { return compact(entry_tree(entry)); }

std::string to_json(const std::vector<HistoryEntry>& entries) {
  ordered_json a = ordered_json::array();
  for (const auto& e : entries) a.push_back(entry_tree(e));
  return compact(a);
}

}  // namespace velloquent::history
