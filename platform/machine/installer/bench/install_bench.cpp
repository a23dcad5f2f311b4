// Installing packages with the installer service against msiextract of the
// same package into an empty folder, in the same run:
//  - 10,000 small files in 100 folders;
//  - one large file (BENCH_BIG_MB, 256 MiB unless set);
// and removing and repairing the 10,000-file product (their times against
// the install's).
// The installation is measured twice: in this process (MsiInstallProduct),
// and as a program like msiextract (the service's own `msiexec /qn /i`), so
// that both sides pay a process start.
// A second baseline syncs msiextract's output: the installation's own
// records are written durably, which commits the new files with them.
// The packages are built once per run with wixl.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/installer/msi.h"
#include "platform/machine/machine.h"

namespace {

namespace fs = std::filesystem;

// The one scratch folder of the run, made with a unique name by mkdtemp on the first call and
// returned as it is by every later call. main removes it, with every package and machine under it,
// once the benchmarks are done.
std::string Tmp() {
  static std::string dir = [] {
    std::string t = (fs::temp_directory_path() / "msibench-XXXXXX").string();
    return std::string(mkdtemp(t.data()));
  }();
  return dir;
}

// The opening of a WiX source for one product, ending inside the open INSTALLDIR folder. `code` is
// the product code, so each package gets its own while both share one upgrade code. Build closes
// the three folders this leaves open.
std::string Header(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">"
         "<Product Id=\"" + code + "\" Name=\"Bench\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Ferrix\" "
         "UpgradeCode=\"{22222222-2222-3333-4444-666666666666}\"><Package InstallerVersion=\"200\" Compressed=\"yes\" "
         "InstallScope=\"perMachine\"/><Media Id=\"1\" Cabinet=\"main.cab\" EmbedCab=\"yes\"/>"
         "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
         "<Directory Id=\"INSTALLDIR\" Name=\"Bench\">";
}

// Writes the source to Tmp()/name/p.wxs, closing the folders Header opened and wrapping `features`
// in the single feature, then runs wixl in that folder, so Source paths in `body` are relative to
// it. The folder must already exist, since ofstream makes none. An empty result means wixl failed,
// and each benchmark turns that into a skip.
std::string Build(const std::string& name, const std::string& body, const std::string& features) {
  std::string dir = Tmp() + "/" + name;
  std::ofstream(dir + "/p.wxs") << body << "</Directory></Directory></Directory><Feature Id=\"Main\" Level=\"1\">"
                                << features << "</Feature></Product></Wix>";
  std::string cmd = "cd '" + dir + "' && wixl -o p.msi p.wxs >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  return dir + "/p.msi";
}

// Built once, on first use: 100 folders of 100 small text files each, with one component per
// folder, so 10,000 files in 100 components that the one feature all references.
const std::string& SmallFiles() {
  static std::string msi = [] {
    std::string dir = Tmp() + "/small";
    std::string body = Header("{22222222-2222-3333-4444-000000000001}"), features;
    // Each pass writes one folder's files under src/, adds its Directory and Component to the
    // source, and adds its ComponentRef to the feature list.
    for (int d = 0; d < 100; ++d) {
      fs::create_directories(dir + "/src/d" + std::to_string(d));
      body += "<Directory Id=\"D" + std::to_string(d) + "\" Name=\"d" + std::to_string(d) + "\"><Component Id=\"C" +
              std::to_string(d) + "\" Guid=\"*\">";
      for (int f = 0; f < 100; ++f) {
        std::string rel = "src/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
        // The content names its folder and its file, so no two files are alike.
        std::ofstream(dir + "/" + rel) << "file " << d << " " << f << " of the benchmark product\n";
        body += "<File Id=\"f" + std::to_string(d) + "_" + std::to_string(f) + "\" Name=\"f" + std::to_string(f) +
                ".txt\" Source=\"" + rel + "\"/>";
      }
      body += "</Component></Directory>";
      features += "<ComponentRef Id=\"C" + std::to_string(d) + "\"/>";
    }
    return Build("small", body, features);
  }();
  return msi;
}

// One file of `mb` MiB in one component, built once. A number in BENCH_BIG_MB sets the size; text
// that atol cannot read as a number gives 0, an empty file.
const std::string& BigFile() {
  static std::string msi = [] {
    std::string dir = Tmp() + "/big";
    fs::create_directories(dir);
    long mb = std::getenv("BENCH_BIG_MB") ? std::atol(std::getenv("BENCH_BIG_MB")) : 256;
    {
      std::ofstream out(dir + "/big.bin", std::ios::binary);
      // One MiB block, refilled before each write, so the file holds mb × 1 << 20 bytes; with the
      // default that is 256 × 1,048,576 bytes.
      std::string block(1 << 20, '\0');
      unsigned x = 12345;
      for (long i = 0; i < mb; ++i) {
        for (std::size_t k = 0; k < block.size(); k += 4) {
          x = x * 1103515245u + 12345u;  // data that does not compress away
          block[k] = static_cast<char>(x >> 24);
          block[k + 1] = static_cast<char>(x >> 16);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    std::string body = Header("{22222222-2222-3333-4444-000000000002}") +
                       "<Component Id=\"CBig\" Guid=\"*\"><File Id=\"big\" Name=\"big.bin\" Source=\"big.bin\"/>"
                       "</Component>";
    return Build("big", body, "<ComponentRef Id=\"CBig\"/>");
  }();
  return msi;
}

// Points the machine at an empty folder Tmp()/name. It deletes what a previous iteration left
// there, names the folder in SETUPENGINE_MACHINE and drops the current machine, so the next
// Current() sees the new root. Calling Current() here, while the caller has timing paused, keeps
// making the machine out of the measured time.
void FreshMachine(const std::string& name) {
  std::string root = Tmp() + "/" + name;
  std::error_code ec;
  fs::remove_all(root, ec);
  setenv("SETUPENGINE_MACHINE", root.c_str(), 1);
  machine::Machine::ResetCurrent();
  machine::Machine::Current();
}

// The baseline. Each iteration empties the output folder with timing paused, then times one
// msiextract process on the package. With `synced`, sync -f on the output folder runs in the same
// shell command and is timed with it.
void Msiextract(benchmark::State& state, const std::string& msi, bool synced = false) {
  // A package that wixl could not build skips the benchmark, so nothing is timed against a missing
  // file.
  if (msi.empty()) return state.SkipWithError("wixl failed");
  std::string out = Tmp() + "/extract";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    state.ResumeTiming();
    std::string cmd = "msiextract -C '" + out + "' '" + msi + "' >/dev/null";
    if (synced) cmd += " && sync -f '" + out + "'";  // made durable, as an installation's records are
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("msiextract failed");
  }
}

// Times MsiInstallProduct in this process with ADDLOCAL=ALL, on a fresh machine for each
// iteration; making the machine is left out of the measured time.
void Install(benchmark::State& state, const std::string& msi) {
  if (msi.empty()) return state.SkipWithError("wixl failed");
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine("machine");
    state.ResumeTiming();
    if (machine::msi::MsiInstallProduct(msi, "ADDLOCAL=ALL") != 0) state.SkipWithError("install failed");
  }
}

// The same installation through the msiexec program in BIN_DIR, started by the shell with /qn. The
// time therefore includes a process start, as msiextract's does.
void InstallProgram(benchmark::State& state, const std::string& msi) {
  if (msi.empty()) return state.SkipWithError("wixl failed");
  const std::string cmd = std::string("'") + BIN_DIR + "/msiexec' /qn /i '" + msi + "'";
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine("machine");  // SETUPENGINE_MACHINE names it for the program too
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("msiexec failed");
  }
}

void BM_Baseline_Msiextract_10000Files(benchmark::State& s) { Msiextract(s, SmallFiles()); }
void BM_InstallProgram_10000Files(benchmark::State& s) { InstallProgram(s, SmallFiles()); }
void BM_Baseline_MsiextractSynced_10000Files(benchmark::State& s) { Msiextract(s, SmallFiles(), true); }
void BM_Install_10000Files(benchmark::State& s) { Install(s, SmallFiles()); }
void BM_Baseline_Msiextract_BigFile(benchmark::State& s) { Msiextract(s, BigFile()); }
void BM_Install_BigFile(benchmark::State& s) { Install(s, BigFile()); }

// The installation is made with timing paused on a fresh machine, so only the REMOVE=ALL pass over
// the same package is measured.
void BM_Remove_10000Files(benchmark::State& state) {
  const std::string& msi = SmallFiles();
  if (msi.empty()) return state.SkipWithError("wixl failed");
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine("machine");
    if (machine::msi::MsiInstallProduct(msi, "ADDLOCAL=ALL") != 0) state.SkipWithError("install failed");
    state.ResumeTiming();
    if (machine::msi::MsiInstallProduct(msi, "REMOVE=ALL") != 0) state.SkipWithError("remove failed");
  }
}

// A repair over the installed product: every file is there, so each one
// goes through the file rules (for these unversioned files, their hashes).
void BM_Repair_10000Files(benchmark::State& state) {
  const std::string& msi = SmallFiles();
  if (msi.empty()) return state.SkipWithError("wixl failed");
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine("machine");
    // Made with timing paused, like the removal's, so only the reinstall pass below is measured,
    // over the files this installation left.
    if (machine::msi::MsiInstallProduct(msi, "ADDLOCAL=ALL") != 0) state.SkipWithError("install failed");
    state.ResumeTiming();
    if (machine::msi::MsiInstallProduct(msi, "REINSTALL=ALL REINSTALLMODE=vomus") != 0)
      state.SkipWithError("repair failed");
  }
}

}  // namespace

// Few, fixed iterations, because each one extracts or installs a whole package; milliseconds suit
// runs of that length.
BENCHMARK(BM_Baseline_Msiextract_10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline_MsiextractSynced_10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Install_10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InstallProgram_10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Remove_10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Repair_10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);
// The big-file pair runs twice each, since every iteration writes the whole large file.
BENCHMARK(BM_Baseline_Msiextract_BigFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Install_BigFile)->Unit(benchmark::kMillisecond)->Iterations(2);
// Runs the selected benchmarks and then removes the scratch folder. Tmp() makes the folder if no
// benchmark did, so removal always has a path.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Tmp(), ec);  // the packages and machines of the run
  return 0;
}
