// The binary node streams a tree view's items are written as in form text
// ("Items.Data" of older designers, "Items.NodeData" of newer ones), read
// into plain node records.  Plain C++, no Qt: the fuzzer builds it alone.
//
// Layout (little-endian; "int" is a signed 32-bit integer):
//
//   Items.Data                     Items.NodeData
//   ---------------------------    ---------------------------------------
//                                  byte   version (1, 2 or 3)
//   int    top-level node count    int    top-level node count
//   per node, depth first:         per node, depth first:
//   int    record size             int    record size
//   int    ImageIndex              int    ImageIndex
//   int    SelectedIndex           int    SelectedIndex
//   int    StateIndex              int    StateIndex
//   int    OverlayIndex            int    OverlayIndex
//   int    Data (a pointer; kept   int    Data (not used)
//          by nobody, not used)
//   int    child count             int    child count
//                                  version 3 only:
//                                    int  ExpandedImageIndex
//                                    byte Enabled (0 or not)
//   byte   text length n           byte   text length n (characters)
//   n      bytes Windows-1252      2n     bytes UTF-16LE
//   ... then the node's children   ... then the node's children
//
// The record size counts the bytes from ImageIndex to the end of the text
// and must match the text length read.
//
// Invariants:
//  1. Decoding never reads outside its input and never throws: counts,
//     sizes and lengths are checked against the bytes left; a stream that
//     is short, has a size that does not match, negative counts, nesting
//     deeper than kMaxTreeDepth or bytes after the last node is refused
//     as a whole with the reason.
//  2. Nothing is allocated from a count before the bytes it needs are there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct TTreeNodeData {
  std::string text;  // UTF-8
  int imageIndex = -1;
  int selectedIndex = -1;
  int stateIndex = -1;
  int overlayIndex = -1;
  int expandedImageIndex = -1;
  bool enabled = true;
  std::vector<TTreeNodeData> children;
};

constexpr int kMaxTreeDepth = 100;

// "Items.Data": false with the reason in *error when refused.
bool DecodeTreeItemsData(std::string_view bytes, std::vector<TTreeNodeData>& nodes, std::string* error = nullptr);
// "Items.NodeData".
bool DecodeTreeNodeData(std::string_view bytes, std::vector<TTreeNodeData>& nodes, std::string* error = nullptr);

// The inverse, for tests and tools: the stream of either form.
std::string EncodeTreeItemsData(const std::vector<TTreeNodeData>& nodes);
std::string EncodeTreeNodeData(const std::vector<TTreeNodeData>& nodes, int version = 3);

}  // namespace ui
