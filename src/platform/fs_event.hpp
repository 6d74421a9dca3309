// One file-system change as the file watcher reports it: a kind and the paths it
// concerns. A `Rescan` item stands for changes the watcher could not report (its
// event queue overflowed, or a folder could not be watched): whoever reads the
// items should list its directory again. Plain value.
#pragma once

#include <string>
#include <vector>

namespace kx {

enum class FsEventKind : unsigned char { Created, Modified, Removed, Accessed, Other, Unspecified, Rescan };

// What a `Modified` event changed.
enum class FsModifyKind : unsigned char { Unspecified, Content, Metadata, Name, Other };

// For a `Modified`/`Name` event: which names the paths are.
enum class FsNameSide : unsigned char { Unspecified, NewName, OldName, Both };

struct FsEvent {
  FsEventKind kind = FsEventKind::Unspecified;
  FsModifyKind modify = FsModifyKind::Unspecified;
  FsNameSide name_side = FsNameSide::Unspecified;
  std::vector<std::string> paths;  // Both: old path first, new path second
  std::string error;               // Rescan only: what the watcher could not do
  friend bool operator==(const FsEvent&, const FsEvent&) = default;
};

}  // namespace kx
