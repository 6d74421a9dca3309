#include "nodes/remote/pending_ftp_files.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace kx {

namespace {

struct PendingFtpFiles {
  std::mutex mutex;
  std::map<std::string, std::vector<RemoteFile>> by_key;
};

PendingFtpFiles& pending_ftp_files() {
  static PendingFtpFiles pending;
  return pending;
}

}  // namespace

void set_pending_ftp_files(const std::string& key, std::vector<RemoteFile> files) {
  PendingFtpFiles& p = pending_ftp_files();
  std::lock_guard lock(p.mutex);
  p.by_key[key] = std::move(files);
}

std::vector<RemoteFile> take_pending_ftp_files(const std::string& key) {
  PendingFtpFiles& p = pending_ftp_files();
  std::lock_guard lock(p.mutex);
  auto found = p.by_key.find(key);
  if (found == p.by_key.end()) return {};
  std::vector<RemoteFile> files = std::move(found->second);
  p.by_key.erase(found);
  return files;
}

void sort_remote_entries(std::vector<RemoteFile>& files, std::string_view order) {
  auto by_date = [](bool ascending) {
    return [ascending](const RemoteFile& a, const RemoteFile& b) {
      if (!a.modified_at || !b.modified_at) return a.modified_at.has_value() && !b.modified_at.has_value();
      return ascending ? *a.modified_at < *b.modified_at : *a.modified_at > *b.modified_at;
    };
  };
  if (order == "date_asc") {
    std::stable_sort(files.begin(), files.end(), by_date(true));
  } else if (order == "date_desc") {
    std::stable_sort(files.begin(), files.end(), by_date(false));
  } else if (order == "size_asc") {
    std::stable_sort(files.begin(), files.end(), [](const RemoteFile& a, const RemoteFile& b) {
      return a.size != b.size ? a.size < b.size : a.path < b.path;
    });
  } else if (order == "name_desc") {
    std::stable_sort(files.begin(), files.end(), [](const RemoteFile& a, const RemoteFile& b) { return a.path > b.path; });
  } else {
    std::stable_sort(files.begin(), files.end(), [](const RemoteFile& a, const RemoteFile& b) { return a.path < b.path; });
  }
}

}  // namespace kx
