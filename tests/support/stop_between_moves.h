// For helper processes that a test kills in the middle of an operation, on either backend: the
// machine's platform with its file system wrapped so that the helper stops for good just before
// a chosen call of one kind (a copy, a move, a file deletion, a folder removal), as a PC switched
// off there. The stop is in the helper's own code, so the test knows exactly which steps were
// done when it kills the process; the kill itself is the system's (a signal, or
// TerminateProcess).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/forwarding_platform.h"

namespace quib::test {

// Forwards every call to the machine's file system; call number `call` (from 1) of the kind
// `operation` prints "parado" (so that the parent knows where it stands) and sleeps until the
// process is killed. The kinds bear the names of the Win32 calls they stand for: "CopyFile"
// (copy_file), "MoveFileEx" (rename, replace, rename_no_follow), "DeleteFile" (delete_file) and
// "RemoveDirectory" (remove_directory).
class StoppingFiles final : public platform::FileSystem {
 public:
  StoppingFiles(platform::FileSystem& inner, std::string operation, int call)
      : inner_(inner), operation_(std::move(operation)), left_(call) {}

  OsResult<platform::FileStat> stat(std::string_view path, platform::Follow follow) override {
    return inner_.stat(path, follow);
  }
  bool reached_without_links(std::string_view path) override {
    return inner_.reached_without_links(path);
  }
  platform::PathLook look(std::string_view path) override { return inner_.look(path); }
  OsResult<std::vector<platform::DirEntry>> list(std::string_view folder) override {
    return inner_.list(folder);
  }
  OsResult<platform::Listing> list_entries(std::string_view folder) override {
    return inner_.list_entries(folder);
  }
  OsResult<platform::FileInformation> information(std::string_view path) override {
    return inner_.information(path);
  }
  OsResult<void> create_directory(std::string_view path) override {
    return inner_.create_directory(path);
  }
  OsResult<void> remove_directory(std::string_view path) override {
    before("RemoveDirectory");
    return inner_.remove_directory(path);
  }
  OsResult<void> delete_file(std::string_view path) override {
    before("DeleteFile");
    return inner_.delete_file(path);
  }
  OsResult<void> rename(std::string_view from, std::string_view to) override {
    before("MoveFileEx");
    return inner_.rename(from, to);
  }
  OsResult<void> replace(std::string_view from, std::string_view to) override {
    before("MoveFileEx");
    return inner_.replace(from, to);
  }
  OsResult<void> rename_no_follow(std::string_view from, std::string_view to) override {
    before("MoveFileEx");
    return inner_.rename_no_follow(from, to);
  }
  OsResult<void> remove_tree_no_follow(std::string_view path) override {
    return inner_.remove_tree_no_follow(path);
  }
  OsResult<std::unique_ptr<platform::FolderHandle>> open_folder_no_follow(
      std::string_view path, platform::MissingFolders missing) override {
    return inner_.open_folder_no_follow(path, missing);
  }
  OsResult<void> copy_file(std::string_view from, std::string_view to) override {
    before("CopyFile");
    return inner_.copy_file(from, to);
  }
  OsResult<void> create_hard_link(std::string_view link, std::string_view existing) override {
    return inner_.create_hard_link(link, existing);
  }
  OsResult<void> create_junction(std::string_view link, std::string_view target) override {
    return inner_.create_junction(link, target);
  }
  OsResult<void> create_symbolic_link(std::string_view link, std::string_view target,
                                      platform::LinkKind kind) override {
    return inner_.create_symbolic_link(link, target, kind);
  }
  OsResult<std::string> link_target(std::string_view path) override {
    return inner_.link_target(path);
  }
  OsResult<void> set_times(std::string_view path, std::optional<platform::FileTime> created,
                           std::optional<platform::FileTime> accessed,
                           std::optional<platform::FileTime> modified) override {
    return inner_.set_times(path, created, accessed, modified);
  }
  OsResult<void> set_attributes(std::string_view path, std::uint32_t attributes) override {
    return inner_.set_attributes(path, attributes);
  }
  OsResult<std::string> owner_sid(std::string_view path) override {
    return inner_.owner_sid(path);
  }
  OsResult<void> set_owner_sid(std::string_view path, std::string_view sid) override {
    return inner_.set_owner_sid(path, sid);
  }
  OsResult<std::string> security_descriptor(std::string_view path) override {
    return inner_.security_descriptor(path);
  }
  OsResult<void> set_security_descriptor_tree(std::string_view path,
                                              std::string_view sddl) override {
    return inner_.set_security_descriptor_tree(path, sddl);
  }
  OsResult<std::unique_ptr<platform::FileHandle>> open(
      std::string_view path, const platform::OpenOptions& options) override {
    return inner_.open(path, options);
  }
  OsResult<std::string> final_path(std::string_view path) override {
    return inner_.final_path(path);
  }
  OsResult<std::string> host_path(std::string_view path) override {
    return inner_.host_path(path);
  }
  OsResult<std::string> windows_path_of_host(std::string_view host) override {
    return inner_.windows_path_of_host(host);
  }

 private:
  void before(std::string_view operation) {
    if (operation != operation_ || --left_ > 0) return;
    std::printf("parado\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  platform::FileSystem& inner_;
  std::string operation_;
  int left_;
};

// The installed platform with its file system replaced by StoppingFiles.
class StoppingPlatform final : public ForwardingPlatform {
 public:
  StoppingPlatform(std::unique_ptr<Platform> machine, std::string operation, int call)
      : ForwardingPlatform(std::move(machine)),
        files_(inner().files(), std::move(operation), call) {}

  platform::FileSystem& files() override { return files_; }

 private:
  StoppingFiles files_;
};

// Wraps the installed platform so that the process stops before call number `call` (from 1) of
// the kind `operation`.
inline void stop_before(std::string operation, int call) {
  std::unique_ptr<Platform> machine = install_platform(nullptr);
  install_platform(std::make_unique<StoppingPlatform>(std::move(machine), std::move(operation), call));
}

}  // namespace quib::test
