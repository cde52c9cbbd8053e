// Build tool: turns a folder of built pages into a C++ source holding every file as a byte array in
// a table of (path, MIME type, bytes), so that the executable serves its pages without the disk.
// Usage: velloquent_embed_pages <folder> <output.cpp> <function name> [<file the folder must hold>]
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace fs = std::filesystem;

namespace {

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: velloquent_embed_pages <folder> <output.cpp> <function> [<required file>]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];
  std::error_code ec;
  if (argc == 5 && !fs::is_regular_file(root / argv[4], ec)) {
    std::cerr << "velloquent_embed_pages: " << root << " holds no " << argv[4] << " (did the page build run?)\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << "// Generated at build time from the built pages; do not edit.\n"
           "#include <array>\n#include \"shell/assets.h\"\n\nnamespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::ifstream in(files[i], std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << files[i] << "\n";
        return 1;
      }
      out << "constexpr unsigned char kFile" << i << "[] = {";
      for (std::size_t b = 0; b < bytes.size(); ++b) {
        if (b % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[b])) << ",";
      }
      // An empty file still needs one element; its size below stays 0.
      out << (bytes.empty() ? "0" : "") << "\n};\n";
      out << "constexpr std::size_t kSize" << i << " = " << bytes.size() << ";\n";
    }
    out << "const std::array<velloquent::shell::Asset, " << files.size() << "> kAssets{{\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = "/" + fs::relative(files[i], root).generic_string();
      out << "    {" << cpp_string(path) << ", " << cpp_string(std::string(velloquent::shell::mime_for_path(path)))
          << ", {kFile" << i << ", kSize" << i << "}},\n";
    }
    out << "}};\n}  // namespace\n\n"
        << "namespace velloquent::shell {\nAssetTable " << function << "() { return kAssets; }\n}  // namespace velloquent::shell\n";
    if (!out.flush()) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output);
  return 0;
}
