// Fuzzes the form-text parser: any input gives a result, never a crash,
// and a tree that parsed gives text forms for all of its values.  Binary
// values (and, for inputs whose first byte has bit 1 set, the raw input)
// also go through both tree-node decoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/form_text.h"
#include "platform/ui/tree_data.h"

namespace {
void DecodeNodes(std::string_view bytes) {
  std::vector<ui::TTreeNodeData> nodes;
  std::string error;
  if (!ui::DecodeTreeItemsData(bytes, nodes, &error) && (error.empty() || !nodes.empty())) __builtin_trap();
  if (!ui::DecodeTreeNodeData(bytes, nodes, &error) && (error.empty() || !nodes.empty())) __builtin_trap();
}

void Walk(const ui::TFormObject& o) {
  for (const ui::TFormProperty& p : o.props) {
    (void)ui::FormValueText(p.value);
    if (p.value.kind == ui::TFormValue::Binary) DecodeNodes(p.value.text);
    for (const ui::TFormValue& v : p.value.list) (void)ui::FormValueText(v);
  }
  for (const ui::TFormObject& c : o.children) Walk(c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs with an odd first byte get an object header, so that the fuzzer
  // reaches properties and values without first guessing "object".
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 2)) DecodeNodes(std::string_view(text).substr(1));
  if (size > 0 && (data[0] & 1)) text = "object A: TForm\n  P = " + text.substr(1);
  ui::TFormParseResult r = ui::ParseFormText(text);
  if (r.ok) Walk(r.root);
  else if (r.error.empty()) __builtin_trap();
  return 0;
}
