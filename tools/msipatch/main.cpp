// msipatch create --base old.msi --target new.msi --out fix.msp [--patch-code {GUID}]
// msipatch transform --base old.msi --target new.msi --out change.mst
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/msipatch/patch_builder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: msipatch create --base OLD.msi --target NEW.msi --out PATCH.msp [--patch-code {GUID}]\n"
               "       msipatch transform --base OLD.msi --target NEW.msi --out CHANGE.mst\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  msipatch::PatchOptions o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--base") o.basePath = v;
    else if (a == "--target") o.targetPath = v;
    else if (a == "--out") o.outPath = v;
    else if (a == "--patch-code" && command == "create") o.patchCode = v;
    else return Usage();
  }
  if (o.basePath.empty() || o.targetPath.empty() || o.outPath.empty()) return Usage();
  std::string error, summary;
  if (command == "create") {
    if (!msipatch::CreatePatch(o, summary, error)) {
      std::fprintf(stderr, "msipatch: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", summary.c_str());
    return 0;
  }
  if (command == "transform") {
    if (!msipatch::CreateTransform(o, error)) {
      std::fprintf(stderr, "msipatch: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
