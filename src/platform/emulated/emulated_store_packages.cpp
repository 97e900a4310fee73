// The emulated Store package manager over state/store.json (see store_state.h).

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/state_json.h"
#include "platform/emulated/store_state.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::json;

// Answers package listings, volume listings and package moves from one JSON document that is read
// afresh on every call, so a change to the stored state shows at the next call. Each operation
// first asks for an injected fault, then takes the object's mutex, reads the document and lets
// error codes stored in it decide the outcome before any package is looked at. The small readers
// above the class turn JSON fields into optionals, where an empty one stands for a property that
// could not be read. Only a move writes the document back.
constexpr std::string_view kStoreFile = "store.json";
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a move of a package that is not installed.
constexpr std::uint32_t kPackageNotFound = 0x80070490;
// E_FAIL for a state file that holds no object where a package or volume should be.
constexpr std::uint32_t kFailed = 0x80004005;

// A property named in the object's "Unreadable" array reads as absent even when its value is
// present, which lets a state file describe a package whose getters fail one by one.
bool unreadable(const Json& object, std::string_view name) {
  auto list = object.find("Unreadable");
  if (list == object.end() || !list->is_array()) return false;
  for (const auto& item : *list) {
    if (item.is_string() && item.get<std::string>() == name) return true;
  }
  return false;
}

std::optional<std::string> text_of(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string() || unreadable(object, name)) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> bool_of(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean() || unreadable(object, name)) return std::nullopt;
  return it->get<bool>();
}

std::optional<PackageVersion> version_of(const Json& object) {
  auto text = text_of(object, "Version");
  if (!text) return std::nullopt;
  unsigned parts[4] = {};
  char tail = 0;
  if (std::sscanf(text->c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4) {
    return std::nullopt;
  }
  for (unsigned part : parts) {
    // Each part must fit the 16 bits it is narrowed to below; without this check 65536 would turn
    // into 0.
    if (part > 0xFFFF) return std::nullopt;
  }
  return PackageVersion{static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
                        static_cast<std::uint16_t>(parts[2]), static_cast<std::uint16_t>(parts[3])};
}

// The match is exact and case-sensitive; an unknown kind reads as absent, not as None.
std::optional<SignatureKind> signature_of(const Json& object) {
  auto text = text_of(object, "SignatureKind");
  if (!text) return std::nullopt;
  static constexpr std::pair<std::string_view, SignatureKind> kKinds[] = {
      {"None", SignatureKind::None},   {"Developer", SignatureKind::Developer},
      {"Enterprise", SignatureKind::Enterprise}, {"Store", SignatureKind::Store},
      {"System", SignatureKind::System}};
  for (const auto& [name, kind] : kKinds) {
    if (*text == name) return kind;
  }
  return std::nullopt;
}

StorePackage package_of(const Json& object) {
  StorePackage package;
  // "Id" hides the whole identity at once. When it is readable, the identity is set even if some
  // or all of its own fields are empty.
  if (!unreadable(object, "Id")) {
    package.id = PackageIdentity{text_of(object, "FamilyName"), text_of(object, "Name"),
                                 text_of(object, "FullName"), version_of(object)};
  }
  package.display_name = text_of(object, "DisplayName");
  package.publisher_display_name = text_of(object, "PublisherDisplayName");
  package.installed_path = text_of(object, "InstalledPath");
  package.logo = text_of(object, "Logo");
  // Only a non-negative integer counts; a negative or fractional number leaves the date empty.
  if (auto it = object.find("InstalledDate");
      it != object.end() && it->is_number_unsigned() && !unreadable(object, "InstalledDate")) {
    package.installed_date = it->get<std::uint64_t>();
  }
  package.is_framework = bool_of(object, "IsFramework");
  package.is_resource_package = bool_of(object, "IsResourcePackage");
  package.signature_kind = signature_of(object);
  return package;
}

std::optional<std::uint32_t> hresult_of(const Json& doc, std::string_view name) {
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  // Goes through 64 bits so that both spellings of a code work: 2147942405 and -2147024891 both
  // become 0x80070005.
  return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

class EmulatedStorePackages final : public StorePackages {
 public:
  explicit EmulatedStorePackages(State& state) : state_(state) {}

  OsResult<std::vector<StorePackage>> find_packages() override {
    TRY(check_fault(state_, "FindPackagesForUser"));
    std::lock_guard lock(mutex_);
    Json doc = read_store_state(state_.pc_dir);
    if (auto error = hresult_of(doc, "listingError")) return fail(win_error(*error));
    std::vector<StorePackage> packages;
    for (const auto& object : array_of(doc, "packages")) {
      // One entry that is no object fails the whole listing, and the packages gathered so far are
      // dropped.
      if (!object.is_object()) return fail(win_error(kFailed));
      packages.push_back(package_of(object));
    }
    return packages;
  }

  OsResult<std::vector<PackageVolume>> package_volumes() override {
    TRY(check_fault(state_, "GetPackageVolumes"));
    std::lock_guard lock(mutex_);
    Json doc = read_store_state(state_.pc_dir);
    std::vector<PackageVolume> volumes;
    for (const auto& object : array_of(doc, "volumes")) {
      if (!object.is_object()) return fail(win_error(kFailed));
      volumes.push_back({text_of(object, "PackageStorePath"), bool_of(object, "IsOffline")});
    }
    return volumes;
  }

  OsResult<std::int32_t> move_package_to_volume(std::string_view full_name,
                                                std::string_view package_store_path) override {
    TRY(check_fault(state_, "MovePackageToVolume"));
    std::lock_guard lock(mutex_);
    Json doc = read_store_state(state_.pc_dir);
    if (auto error = hresult_of(doc, "moveError")) return fail(win_error(*error));
    // Unlike "moveError", which fails the call, this code is returned as the value of a successful
    // call, where 0 means that the package moved. The stored state stays unchanged in both cases.
    if (auto extended = hresult_of(doc, "moveExtendedError")) {
      return static_cast<std::int32_t>(*extended);
    }
    auto packages = doc.find("packages");
    if (packages == doc.end() || !packages->is_array()) return fail(win_error(kPackageNotFound));
    for (auto& object : *packages) {
      // A package whose FullName is missing or listed as unreadable never matches, so it cannot be
      // moved.
      if (!object.is_object() || text_of(object, "FullName") != full_name) continue;
      // Moving to "D:\WindowsApps" gives "D:\WindowsApps\" followed by the full name. No other
      // field of the package changes.
      object["InstalledPath"] = std::string(package_store_path) + "\\" + std::string(full_name);
      write_store_state(state_.pc_dir, doc);
      return 0;
    }
    return fail(win_error(kPackageNotFound));
  }

 private:
  static const Json& array_of(const Json& doc, std::string_view name) {
    // Static because the function returns a reference, which must outlive the call; otherwise the
    // result points into `doc`, which the caller has to keep alive while iterating.
    static const Json kEmpty = Json::array();
    auto it = doc.find(name);
    return it != doc.end() && it->is_array() ? *it : kEmpty;
  }

  State& state_;
  // Held across the whole read, change and write of a move, so two moves through this object
  // cannot overwrite each other's result.
  std::mutex mutex_;
};

}  // namespace

Json read_store_state(const std::filesystem::path& pc_dir) {
  return read_state_document(pc_dir, kStoreFile);
}

void write_store_state(const std::filesystem::path& pc_dir, const Json& doc) {
  write_state_document(pc_dir, kStoreFile, doc);
}

Json default_store_package(std::string_view name) {
  const std::string family = std::string(name) + "_8wekyb3d8bbwe";
  const std::string full = std::string(name) + "_1.0.0.0_x64__8wekyb3d8bbwe";
  return Json{{"FamilyName", family},
              {"Name", name},
              {"FullName", full},
              {"Version", "1.0.0.0"},
              {"DisplayName", name},
              {"PublisherDisplayName", "Microsoft Corporation"},
              {"InstalledPath", "C:\\Program Files\\WindowsApps\\" + full},
              {"Logo", "file:///C:/Program%20Files/WindowsApps/" + full + "/logo.png"},
              {"InstalledDate", 133'500'000'000'000'000ull},
              {"IsFramework", false},
              {"IsResourcePackage", false},
              {"SignatureKind", "Store"}};
}

std::unique_ptr<StorePackages> make_store_packages(State& state) {
  return std::make_unique<EmulatedStorePackages>(state);
}

}  // namespace quib::platform::emulated
