// setupbuilder: command-line front of the setup builder (see README.md).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "tools/setupbuilder/builder.h"
#include "tools/setupbuilder/package.h"
#include "tools/setupbuilder/rows.h"

// Passed to posix_spawnp so objcopy gets this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Printed to stderr on every argument error, with exit status 2.
const char* kUsage =
    "usage:\n"
    "  setupbuilder compile SOURCE OUTPUT        compiled script only\n"
    "  setupbuilder pack FOLDER OUTPUT.res       support archive (zip) of a folder\n"
    "  setupbuilder build --source SOURCE --out DIR [--name NAME] [--engine FILE]\n"
    "               [--resources FOLDER] [--msi FILE [--prepare-msi]] [--msp FILE] [--bmp FILE]\n"
    "               [--append FILE] [--no-res] [--no-qel] [--strip]\n"
    "    DIR/NAME      the engine with the compiled script appended (NAME: setup)\n"
    "    DIR/NAME.res  the support archive of FOLDER (empty without --resources)\n"
    "    DIR/NAME.msi  a copy of --msi; DIR/qel.lib a copy of the engine's\n"
    "    --append FILE appends FILE's bytes as they are instead of SOURCE\n"
    "    --strip       the engine without its debug information (objcopy --strip-debug)\n";

// Throws BuildError on failure; main turns it into a message and status 1.
std::string ReadFile(const std::string& path) {
  const auto bytes = base::ReadFileBytes(path);
  if (!bytes) throw setupbuilder::BuildError("cannot read " + path);
  return *bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // trunc keeps no stale bytes when the new content is shorter than an older file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // The stream is checked after close, so a failed final flush also throws.
  if (!out) throw setupbuilder::BuildError("cannot write " + path.string());
}

// The engine's bytes without debug information, by objcopy (a setup as
// shipped: the file every run loads and the engine cache copies).
std::string StrippedEngine(const fs::path& engine, const fs::path& out) {
  // The temporary file lives in the output folder and is removed on both the failing and the
  // succeeding path.
  const std::string tmp = (out / ".engine.stripped").string();
  std::vector<std::string> args = {"objcopy", "--strip-debug", engine.string(), tmp};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = -1;
  // A failed spawn, a failed wait, an abnormal exit or a nonzero status all count as failure.
  if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::remove(tmp.c_str());
    throw setupbuilder::BuildError("--strip: objcopy --strip-debug failed on " + engine.string());
  }
  std::string bytes = ReadFile(tmp);
  std::remove(tmp.c_str());
  return bytes;
}

int Build(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These four flags take no value and are stored as "1".
    if (a == "--no-res" || a == "--no-qel" || a == "--prepare-msi" || a == "--strip") {
      opt[a] = "1";
    } else if (a.rfind("--", 0) == 0 && i + 1 < args.size()) {
      opt[a] = args[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  // --append stands in for --source, so one of the two is required along with --out.
  if (!opt.count("--out") || (!opt.count("--source") && !opt.count("--append"))) {
    std::cerr << kUsage;
    return 2;
  }
  const fs::path out = opt["--out"];
  const std::string name = opt.count("--name") ? opt["--name"] : "setup";
  // Without --engine, setupengine next to this executable is used.
  const fs::path engine = opt.count("--engine") ? fs::path(opt["--engine"])
                                                : fs::path(base::ExecutableDir()) / "setupengine";
  fs::create_directories(out);

  // With --append the file is used as it is, and --source is neither parsed nor compiled for the
  // script.
  const std::string script = opt.count("--append") ? ReadFile(opt["--append"])
                                                   : setupbuilder::CompileBytes(setupbuilder::ParseSource(
                                                         ReadFile(opt["--source"])));
  const fs::path exe = out / name;
  // The setup is the engine's bytes followed immediately by the script's bytes.
  WriteFile(exe, (opt.count("--strip") ? StrippedEngine(engine, out) : ReadFile(engine.string())) + script);
  // Mode 0755: rwx for the owner, read and execute for group and others.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // qel.lib comes from the engine's folder, so --engine decides its origin as well.
  if (!opt.count("--no-qel")) fs::copy_file(engine.parent_path() / "qel.lib", out / "qel.lib",
                                            fs::copy_options::overwrite_existing);
  if (!opt.count("--no-res"))
    setupbuilder::PackFolder(opt.count("--resources") ? opt["--resources"] : "", (out / (name + ".res")).string());
  for (const char* ext : {"msi", "msp"})
    if (opt.count(std::string("--") + ext))
      fs::copy_file(opt[std::string("--") + ext], out / (name + "." + ext), fs::copy_options::overwrite_existing);
  // Skipped without any notice unless --msi and --source are both given; it edits the copy in DIR,
  // never the file named by --msi.
  if (opt.count("--prepare-msi") && opt.count("--msi") && opt.count("--source")) {
    const setupbuilder::Source src = setupbuilder::ParseSource(ReadFile(opt["--source"]));
    const std::string sourceDir = fs::absolute(opt["--source"]).parent_path().string();
    setupbuilder::WriteCommandRows((out / (name + ".msi")).string(), src, sourceDir);
    setupbuilder::PreparePackage((out / (name + ".msi")).string(), src.productCode, src.revisionCode);
  }
  // The bitmap is always named setup.bmp, whatever --name says.
  if (opt.count("--bmp")) fs::copy_file(opt["--bmp"], out / "setup.bmp", fs::copy_options::overwrite_existing);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // compile and pack take exactly two arguments; any other count falls through to the usage
    // text.
    if (args.size() == 3 && args[0] == "compile") {
      WriteFile(args[2], setupbuilder::CompileBytes(setupbuilder::ParseSource(ReadFile(args[1]))));
      return 0;
    }
    if (args.size() == 3 && args[0] == "pack") {
      setupbuilder::PackFolder(args[1], args[2]);
      return 0;
    }
    if (!args.empty() && args[0] == "build") return Build({args.begin() + 1, args.end()});
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "setupbuilder: " << e.what() << "\n";
    return 1;
  }
}
