/*
 * Decodes and encodes the two binary tree-node streams laid out in the header, using one Reader
 * that walks a byte view from a single cursor. DecodeTreeItemsData and DecodeTreeNodeData each
 * read a top-level count and pass it to Reader::Nodes. Nodes reads one node record and then
 * recurses for that node's children, so records come depth first. Finish then refuses leftover
 * bytes, and on any failure it clears the output and reports the first recorded reason. Encode
 * writes in the same order, putting each record's size ahead of it and then the records of its
 * children.
 */
#include "platform/ui/tree_data.h"

#include <cstdint>

#include "platform/base/text.h"

namespace ui {

namespace {

// Keeps a cursor into bytes_; every read checks the bytes left before it touches them and moves
// pos_ only on success. wide_ and version_ choose the NodeData layout: UTF-16LE text, plus extra
// fields at version 3.
class Reader {
 public:
  Reader(std::string_view bytes, bool wide, int version)
      : bytes_(bytes), wide_(wide), version_(version) {}

  // Children are read right after their parent's record and before its next sibling. out grows
  // only by push_back after a whole node has been read, so a huge count reserves nothing ahead.
  // The depth check runs only when count > 0: nodes may sit at depths 1 to 100, and an empty child
  // list at depth 101 still succeeds.
  bool Nodes(std::vector<TTreeNodeData>& out, int count, int depth) {
    if (count < 0) return Fail("negative node count");
    if (count > 0 && depth > kMaxTreeDepth) return Fail("nodes nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
    for (int i = 0; i < count; ++i) {
      TTreeNodeData node;
      int children = 0;
      if (!Node(node, children)) return false;
      if (!Nodes(node.children, children, depth + 1)) return false;
      out.push_back(std::move(node));
    }
    return true;
  }

  bool Int(int& v) {
    // pos_ never passes bytes_.size(), so this subtraction cannot wrap.
    if (bytes_.size() - pos_ < 4) return Fail("data ends inside a number");
    std::uint32_t u = 0;
    // Builds the value from byte pos_+3 down to pos_, so the data is little-endian: 01 00 00 00
    // gives 1, and FF FF FF FF gives -1 after the signed cast.
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(bytes_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 4;
    v = static_cast<int>(static_cast<std::int32_t>(u));
    return true;
  }
  bool Byte(int& v) {
    if (pos_ >= bytes_.size()) return Fail("data ends inside a node");
    v = static_cast<unsigned char>(bytes_[pos_++]);
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }
  // Keeps only the first reason, with the offset where it happened. It returns false so callers
  // can write return Fail(...).
  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " (byte " + std::to_string(pos_) + ")";
    return false;
  }
  const std::string& Error() const { return error_; }

 private:
  // The size is checked against the bytes left before any field is read, and afterwards against
  // what was actually consumed. Example: an Items.Data node with text "ab" has 24 bytes of ints, a
  // length byte and 2 text bytes, so its size must be 27.
  bool Node(TTreeNodeData& n, int& children) {
    int size = 0, data = 0;
    if (!Int(size)) return false;
    const std::size_t start = pos_;
    // A negative size is refused here, before any cast could turn it into a huge unsigned value.
    if (size < 0 || static_cast<std::size_t>(size) > bytes_.size() - pos_) return Fail("node record longer than the data");
    if (!Int(n.imageIndex) || !Int(n.selectedIndex) || !Int(n.stateIndex) || !Int(n.overlayIndex) || !Int(data) ||
        !Int(children))
      return false;
    if (children < 0) return Fail("negative child count");
    if (wide_ && version_ >= 3) {
      int enabled = 0;
      // Version 3 wide records hold 5 more bytes, so the same "ab" node needs size 24 + 4 + 1 + 1
      // + 4 = 34.
      if (!Int(n.expandedImageIndex) || !Byte(enabled)) return false;
      n.enabled = enabled != 0;
    }
    int length = 0;
    if (!Byte(length)) return false;
    // length is at most 255, so textBytes is at most 510.
    const std::size_t textBytes = static_cast<std::size_t>(length) * (wide_ ? 2 : 1);
    // pos_ - start counts the fields and the length byte already read. Requiring an exact match
    // also keeps the text inside the input, because size was bounded by the bytes left.
    if (pos_ - start + textBytes != static_cast<std::size_t>(size))
      return Fail("node record size " + std::to_string(size) + " does not match its text");
    const std::string_view text = bytes_.substr(pos_, textBytes);
    // The Data field read into data is dropped.
    n.text = wide_ ? base::Utf16LEToUtf8(text) : base::Cp1252ToUtf8(text);
    pos_ += textBytes;
    return true;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool wide_;
  int version_;
  std::string error_;
};

// On failure, nodes is cleared so a caller never sees a partial tree. *error is written only when
// error is non-null.
bool Finish(Reader& r, bool ok, std::vector<TTreeNodeData>& nodes, std::string* error) {
  if (ok && !r.AtEnd()) ok = r.Fail("bytes after the last node");
  if (!ok) {
    nodes.clear();
    if (error) *error = r.Error();
  }
  return ok;
}

// Writes little-endian, the inverse of Reader::Int.
void PutInt(std::string& s, int v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((u >> (8 * i)) & 0xFF);
}

void Encode(std::string& s, const std::vector<TTreeNodeData>& nodes, bool wide, int version) {
  for (const TTreeNodeData& n : nodes) {
    std::string text = wide ? base::Utf8ToUtf16LE(n.text) : base::Utf8ToCp1252(n.text);
    const std::size_t unit = wide ? 2 : 1;
    // The length field is one byte, so text is cut to 255 code units.
    if (text.size() / unit > 255) text.resize(255 * unit);
    std::string rec;
    for (int v : {n.imageIndex, n.selectedIndex, n.stateIndex, n.overlayIndex, 0, static_cast<int>(n.children.size())})
      PutInt(rec, v);
    if (wide && version >= 3) {
      PutInt(rec, n.expandedImageIndex);
      rec += static_cast<char>(n.enabled ? 1 : 0);
    }
    rec += static_cast<char>(text.size() / unit);
    rec += text;
    // The size covers rec only, not its own 4 bytes, which matches Node measuring from after the
    // size int. The Data field is written as 0.
    PutInt(s, static_cast<int>(rec.size()));
    s += rec;
    Encode(s, n.children, wide, version);
  }
}

}  // namespace

bool DecodeTreeItemsData(std::string_view bytes, std::vector<TTreeNodeData>& nodes, std::string* error) {
  nodes.clear();
  Reader r(bytes, false, 0);
  int count = 0;
  // Top-level nodes are at depth 1.
  const bool ok = r.Int(count) && r.Nodes(nodes, count, 1);
  return Finish(r, ok, nodes, error);
}

bool DecodeTreeNodeData(std::string_view bytes, std::vector<TTreeNodeData>& nodes, std::string* error) {
  nodes.clear();
  int version = 0;
  // probe only reads the version byte.
  Reader probe(bytes, true, 0);
  if (!probe.Byte(version)) return Finish(probe, false, nodes, error);
  if (version < 1 || version > 3) {
    probe.Fail("unknown node data version " + std::to_string(version));
    return Finish(probe, false, nodes, error);
  }
  // The real reader starts after the version byte, so offsets in its error messages are one less
  // than offsets in the full input.
  Reader r(bytes.substr(1), true, version);
  int count = 0;
  const bool ok = r.Int(count) && r.Nodes(nodes, count, 1);
  return Finish(r, ok, nodes, error);
}

std::string EncodeTreeItemsData(const std::vector<TTreeNodeData>& nodes) {
  std::string s;
  PutInt(s, static_cast<int>(nodes.size()));
  Encode(s, nodes, false, 0);
  return s;
}

std::string EncodeTreeNodeData(const std::vector<TTreeNodeData>& nodes, int version) {
  // The version byte is written as given and is not checked against 1 to 3.
  std::string s(1, static_cast<char>(version));
  PutInt(s, static_cast<int>(nodes.size()));
  Encode(s, nodes, true, version);
  return s;
}

}  // namespace ui
