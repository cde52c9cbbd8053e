// How a text typed directly reaches the window in front: as keys, except what the window's toolkit
// cannot take as a key in its place in the text. Java's AWT toolkit keeps only the low 16 bits of a
// key's symbol, so a character beyond U+FFFF typed there arrives as another character (U+1F600 as
// U+F600). LibreOffice takes a key's character as one UTF-16 unit: one beyond U+FFFF goes in as
// input-method text, at once, while Writer still holds the ordinary characters before it in its
// input buffer whenever more keys are waiting (a busy office), so it lands ahead of them. Those
// characters go to such windows through the clipboard instead: the paste's Ctrl+V is a key of its
// own, handled after the keys before it. An AWT window is known by its WM_CLASS ("sun-awt-X11-*",
// older Java releases) or by the focus proxy that holds the keyboard focus inside it (WM_CLASS
// "Focus-Proxy-Window", "FocusProxy"; Java 9 and later name the window itself after the
// application's main class); a LibreOffice window by its WM_CLASS ("libreoffice", with the class
// of its module: "libreoffice-writer", "libreoffice-calc", ...). Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloquent::paste {

// A stretch of the text, in order: typed as keys, or pasted through the clipboard.
struct TypedRun {
  std::string text;  // UTF-8
  bool pasted = false;
  bool operator==(const TypedRun&) const = default;
};

// Whether a window takes characters beyond U+FFFF as keys, in order with the others (false for
// Java's AWT toolkit and for LibreOffice), by the WM_CLASS names of the window and of the window
// inside it holding the focus (either may be empty).
bool takes_keys_beyond_bmp(const std::vector<std::string_view>& class_names);

// The text split into runs for that window: one typed run holding the whole text wherever every
// character can be a key (an empty text gives no runs).
std::vector<TypedRun> typed_runs(std::string_view text, const std::vector<std::string_view>& class_names);

}  // namespace velloquent::paste
