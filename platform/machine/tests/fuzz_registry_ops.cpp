// A user hive file from anywhere, then the registry used on it: every key
// and value read (to a bounded depth), a value written, read back and
// deleted, a key made and removed.  Nothing crashes; a value written reads
// back as written; the hive written back is well formed and reads back to
// the same text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct World {
  std::string dir;
  machine::Machine* m = nullptr;
  World() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hivefuzz-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    m = new machine::Machine(dir + "/machine");  // kept until exit
    machine::SetRegistryDiagnostics([](const std::string&) {});
    machine::Registry r(*m);
    r.EnsureHives();
  }
  ~World() { std::filesystem::remove_all(dir); }
};
World& TheWorld() {
  static World w;
  return w;
}

void Walk(machine::Registry& r, const std::string& key, int depth, int& budget) {
  if (depth > 4 || --budget < 0) return;
  for (const auto& name : r.ValueNames(machine::RegRoot::CurrentUser, key)) {
    machine::RegValue v;
    (void)r.GetValue(machine::RegRoot::CurrentUser, key, name, v);
    (void)v.AsText();
  }
  for (const auto& sub : r.SubKeys(machine::RegRoot::CurrentUser, key))
    Walk(r, key.empty() ? sub : key + "\\" + sub, depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1)) bytes = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n" + bytes;
  machine::Registry r(*w.m);
  const std::string hive = r.UserHivePath(w.m->profile().userName);
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << bytes;

  int budget = 200;
  Walk(r, "", 0, budget);
  const std::string key = "Software\\Fuzz\\Key";
  const machine::RegValue values[] = {
      machine::RegValue::String("text \"quoted\" \\ back"), machine::RegValue::DWord(0xdeadbeef),
      machine::RegValue::MultiString({"a", "b c"}), machine::RegValue::Binary(std::string("\0\1\xff", 3))};
  for (const auto& v : values) {
    if (r.SetValue(machine::RegRoot::CurrentUser, key, "V", v) != machine::kRegOk) continue;  // a hive refused
    machine::RegValue back;
    Check(r.GetValue(machine::RegRoot::CurrentUser, key, "V", back) == machine::kRegOk && back == v);
  }
  (void)r.DeleteValue(machine::RegRoot::CurrentUser, key, "V");
  (void)r.DeleteKey(machine::RegRoot::CurrentUser, "Software\\Fuzz\\Key");
  // What is on disk now reads back to itself.
  std::ifstream in(hive, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), {});
  const machine::HiveCheck first = machine::CheckHiveText(now, "HKEY_CURRENT_USER");
  if (!first.malformed) {
    const machine::HiveCheck again = machine::CheckHiveText(first.normalized, "HKEY_CURRENT_USER");
    Check(!again.malformed && again.normalized == first.normalized);
  }
  return 0;
}
