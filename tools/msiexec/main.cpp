// msiexec: the installer service as a program.  Installs, repairs, removes
// and patches packages on the machine (SETUPENGINE_MACHINE, or the user's
// default machine folder) the way the setup engine's installer thread does,
// without the engine: for a look at what a package does by itself, and as
// the baseline the engine's own installation is measured against.
//
//   msiexec /i package.msi [NAME=value ...]      install (ADDLOCAL=ALL unless given)
//   msiexec /f package.msi|{ProductCode} [...]   repair (REINSTALL=ALL REINSTALLMODE=vomus)
//   msiexec /x package.msi|{ProductCode} [...]   remove
//   msiexec /p patch.msp [...]                   apply a patch to the product it targets
//   options: /qn  no progress lines    /l log   the installer's log (all messages)
//
// NAME=value arguments are handed over as installer properties; a value may
// hold blanks and quotes (each argument is quoted again for the service).
// Exit status 0 on success (also when a reboot is needed: the text says so),
// 1 when the service refused or failed, 2 for a bad command line.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/installer/msi.h"

namespace msi = machine::msi;

namespace {

void Usage() {
  std::fputs(
      "usage: msiexec /i|/f|/x package.msi [/qn] [/l log] [NAME=value ...]\n"
      "       msiexec /f|/x {ProductCode} [/qn] [/l log] [NAME=value ...]\n"
      "       msiexec /p patch.msp [/qn] [/l log] [NAME=value ...]\n",
      stderr);
}

bool IsProductCode(std::string_view s) { return s.size() == 38 && s.front() == '{' && s.back() == '}'; }

// NAME=value as the service's command line wants it: the value quoted, a
// quote inside it doubled.
std::string Quoted(std::string_view arg) {
  const auto eq = arg.find('=');
  std::string out(arg.substr(0, eq + 1));
  out += '"';
  for (char c : arg.substr(eq + 1)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  char mode = 0;
  std::string target, log, properties;
  bool quiet = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if ((a == "/i" || a == "/f" || a == "/x" || a == "/p") && i + 1 < args.size() && !mode) {
      mode = a[1];
      target = args[++i];
    } else if (a == "/qn" || a == "/q") {
      quiet = true;
    } else if (a == "/l" && i + 1 < args.size()) {
      log = args[++i];
    } else if (const auto eq = a.find('='); eq != std::string_view::npos && eq > 0 && a[0] != '/') {
      properties += (properties.empty() ? "" : " ") + Quoted(a);
    } else {
      Usage();
      return 2;
    }
  }
  if (!mode || target.empty() || (mode == 'i' && IsProductCode(target)) || (mode == 'p' && IsProductCode(target))) {
    Usage();
    return 2;
  }

  if (!quiet) {
    msi::MsiSetExternalUI(
        [](unsigned type, const std::string& text) {
          const unsigned kind = type & 0xFF000000u;
          if (kind == msi::kMsgActionStart || kind == msi::kMsgError || kind == msi::kMsgWarning ||
              kind == msi::kMsgFatalExit)
            std::printf("%s\n", text.c_str());
          return 0;  // not handled: the service goes on with its default
        },
        msi::LogModeBit(msi::kMsgActionStart) | msi::LogModeBit(msi::kMsgError) |
            msi::LogModeBit(msi::kMsgWarning) | msi::LogModeBit(msi::kMsgFatalExit));
  }
  if (!log.empty()) msi::MsiEnableLog(0xFFFFu, log, 0);

  unsigned r = 0;
  const std::string extra = properties.empty() ? std::string() : " " + properties;
  switch (mode) {
    case 'i':
      r = msi::MsiInstallProduct(target, properties.find("ADDLOCAL=") == std::string::npos &&
                                                 properties.find("ADVERTISE=") == std::string::npos
                                             ? "ADDLOCAL=ALL" + extra
                                             : properties);
      break;
    case 'f':
      r = IsProductCode(target)
              ? msi::MsiConfigureProduct(target, 0, msi::kInstallStateDefault, "REINSTALLMODE=vomus" + extra)
              : msi::MsiInstallProduct(target, "REINSTALL=ALL REINSTALLMODE=vomus" + extra);
      break;
    case 'x':
      r = IsProductCode(target) ? msi::MsiConfigureProduct(target, 0, msi::kInstallStateAbsent, properties)
                                : msi::MsiInstallProduct(target, "REMOVE=ALL" + extra);
      break;
    case 'p':
      r = msi::MsiApplyPatch(target, {}, 0, properties);
      break;
  }
  std::fflush(stdout);
  if (r == msi::kSuccess) return 0;
  std::fprintf(stderr, "msiexec: %u: %s\n", r, msi::ResultText(r));
  return r == msi::kSuccessRebootRequired || r == msi::kSuccessRebootInitiated ? 0 : 1;
}
