// msipatch create --base old.msi --target new.msi --out fix.msp [--patch-code {GUID}]
// msipatch transform --base old.msi --target new.msi --out change.mst
// msipatch apply --base old.msi --transform change.mst --out new.msi
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/installer/transform.h"
#include "tools/msipatch/patch_builder.h"

namespace {

// Returns 2 so main can return it directly as the bad-command-line status.
int Usage() {
  std::fprintf(stderr,
               "usage: msipatch create --base OLD.msi --target NEW.msi --out PATCH.msp [--patch-code {GUID}]\n"
               "       msipatch transform --base OLD.msi --target NEW.msi --out CHANGE.mst\n"
               "       msipatch apply --base OLD.msi --transform CHANGE.mst [--transform ...] --out NEW.msi\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  msipatch::PatchOptions o;
  std::vector<std::string> transforms;
  // Every option takes a value, so arguments are consumed in pairs. A trailing option with no
  // value, an unknown option, --patch-code outside create or --transform outside apply gives
  // usage. A repeated option keeps its last value, except --transform, whose values collect in
  // order.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--base") o.basePath = v;
    else if (a == "--target") o.targetPath = v;
    else if (a == "--out") o.outPath = v;
    else if (a == "--patch-code" && command == "create") o.patchCode = v;
    else if (a == "--transform" && command == "apply") transforms.push_back(v);
    else return Usage();
  }
  std::string error, summary;
  if (command == "apply") {
    // apply needs a base, at least one transform and an output; a --target given to apply is
    // accepted but not used.
    if (o.basePath.empty() || transforms.empty() || o.outPath.empty()) return Usage();
    if (!machine::msi::ApplyTransforms(o.basePath, transforms, {}, o.outPath, error)) {
      std::fprintf(stderr, "msipatch: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  // create and transform need all three paths. A command that is neither of them reaches the final
  // usage, or an earlier one when paths are missing.
  if (o.basePath.empty() || o.targetPath.empty() || o.outPath.empty()) return Usage();
  if (command == "create") {
    if (!msipatch::CreatePatch(o, summary, error)) {
      std::fprintf(stderr, "msipatch: %s\n", error.c_str());
      return 1;
    }
    // Only create prints anything on success: its one-line summary.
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
