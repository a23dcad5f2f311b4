/*
 * Reads a PE image's fixed file version and first translation straight from its bytes, and builds
 * a small image that this reading accepts. ReadPeVersion goes from the DOS header to the PE and
 * optional headers and takes the resource directory's RVA from the data directories. It maps RVAs
 * to file offsets through the section table, walks the type, name and language levels of the
 * resource tree, and scans the version block it reaches. Every read is bounds-checked through
 * Bytes first, and MakeVersionedPe places its fields at the offsets that path reads.
 */
#include "platform/machine/pe_version.h"

#include <fstream>

namespace machine {

namespace {

// Bounds-checked little-endian reads.
struct Bytes {
  std::string_view b;
  // Tests n against size - off only after off <= size, so neither test can overflow; U16 and U32
  // do no checking and assume Has was called first.
  bool Has(std::uint64_t off, std::uint64_t n) const { return off <= b.size() && n <= b.size() - off; }
  std::uint16_t U16(std::uint64_t off) const {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[off]) | static_cast<unsigned char>(b[off + 1]) << 8);
  }
  std::uint32_t U32(std::uint64_t off) const { return U16(off) | static_cast<std::uint32_t>(U16(off + 2)) << 16; }
};

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::uint32_t kRtVersion = 16;

// The first entry of a resource directory, or the entry with `id` when id != 0.
std::optional<std::uint32_t> DirEntry(const Bytes& f, std::uint64_t rsrc, std::uint64_t dir, std::uint32_t id) {
  // A header is 16 bytes, with the named and id entry counts at +12 and +14, followed by 8-byte
  // entries. Named entries carry the high bit in their first word, so an id lookup never matches
  // them. At most 4096 entries are read.
  if (!f.Has(rsrc + dir, 16)) return std::nullopt;
  const std::uint32_t n = f.U16(rsrc + dir + 12) + static_cast<std::uint32_t>(f.U16(rsrc + dir + 14));
  for (std::uint32_t i = 0; i < n && i < 4096; ++i) {
    const std::uint64_t e = rsrc + dir + 16 + 8ull * i;
    if (!f.Has(e, 8)) return std::nullopt;
    const std::uint32_t name = f.U32(e);
    if (id == 0 || (!(name & 0x80000000u) && name == id)) return f.U32(e + 4);
  }
  return std::nullopt;
}

void Put16(std::string& s, std::size_t off, std::uint32_t v) {
  s[off] = static_cast<char>(v & 0xFF);
  s[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::size_t off, std::uint32_t v) {
  Put16(s, off, v & 0xFFFF);
  Put16(s, off + 2, v >> 16);
}
std::string Wide(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out + std::string(2, '\0');
}

}  // namespace

std::optional<FileVersion> ReadPeVersion(std::string_view bytes) {
  const Bytes f{bytes};
  if (!f.Has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = f.U32(0x3C);
  if (!f.Has(pe, 24) || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  const std::uint32_t sections = f.U16(pe + 6);
  const std::uint64_t opt = pe + 24;
  const std::uint64_t optSize = f.U16(pe + 20);
  if (!f.Has(opt, 2)) return std::nullopt;
  const std::uint16_t magic = f.U16(opt);
  std::uint64_t dirs;
  // The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
  // one, with their count in the 4 bytes before; the resource entry is the third, at +16.
  if (magic == 0x10b) dirs = opt + 96;
  else if (magic == 0x20b) dirs = opt + 112;
  else return std::nullopt;
  const std::uint64_t countAt = dirs - 4;
  if (!f.Has(countAt, 4) || f.U32(countAt) < 3 || !f.Has(dirs + 16, 8)) return std::nullopt;
  const std::uint32_t rsrcRva = f.U32(dirs + 16);
  if (rsrcRva == 0) return std::nullopt;

  // RVA -> file offset through the section table.
  const std::uint64_t table = opt + optSize;
  // A section's range is the larger of its virtual and raw sizes: a section at VA 0x1000 with data
  // at file offset 0x200 maps RVA 0x1058 to 0x258.
  auto toOffset = [&](std::uint32_t rva) -> std::optional<std::uint64_t> {
    for (std::uint32_t i = 0; i < sections && i < 96; ++i) {
      const std::uint64_t s = table + 40ull * i;
      if (!f.Has(s, 40)) return std::nullopt;
      const std::uint32_t va = f.U32(s + 12), vsize = f.U32(s + 8), raw = f.U32(s + 16), ptr = f.U32(s + 20);
      const std::uint32_t size = vsize > raw ? vsize : raw;
      if (rva >= va && rva - va < size) return std::uint64_t(ptr) + (rva - va);
    }
    return std::nullopt;
  };
  const auto rsrc = toOffset(rsrcRva);
  if (!rsrc) return std::nullopt;

  // The first two levels must point to subdirectories (high bit set), and the language entry must
  // point to a data entry, whose RVA and size give the version block.
  auto type = DirEntry(f, *rsrc, 0, kRtVersion);
  if (!type || !(*type & 0x80000000u)) return std::nullopt;
  auto name = DirEntry(f, *rsrc, *type & 0x7FFFFFFFu, 0);
  if (!name || !(*name & 0x80000000u)) return std::nullopt;
  auto lang = DirEntry(f, *rsrc, *name & 0x7FFFFFFFu, 0);
  if (!lang || (*lang & 0x80000000u)) return std::nullopt;
  const std::uint64_t entry = *rsrc + *lang;
  if (!f.Has(entry, 8)) return std::nullopt;
  const auto data = toOffset(f.U32(entry));
  const std::uint32_t size = f.U32(entry + 4);
  if (!data || !f.Has(*data, size)) return std::nullopt;
  const std::string_view block = bytes.substr(*data, size);
  const Bytes b{block};

  FileVersion v;
  bool found = false;
  // Needs 52 bytes from a 4-aligned signature. The words at +8 and +12 are each split into two
  // 16-bit halves, so 0x00020003 and 0x00040005 read as 2.3.4.5.
  for (std::size_t i = 0; i + 52 <= block.size(); i += 4) {
    if (b.U32(i) != kFixedSignature) continue;
    const std::uint32_t ms = b.U32(i + 8), ls = b.U32(i + 12);
    v.major = static_cast<std::uint16_t>(ms >> 16);
    v.minor = static_cast<std::uint16_t>(ms & 0xFFFF);
    v.build = static_cast<std::uint16_t>(ls >> 16);
    v.revision = static_cast<std::uint16_t>(ls & 0xFFFF);
    found = true;
    break;
  }
  if (!found) return std::nullopt;
  // The value follows the key, aligned up to 4 bytes: a key at 130 ends at 154, so the identifier
  // is read at 156. language stays -1 when the key is absent.
  const std::string key = Wide("Translation");
  const std::size_t at = block.find(key);
  if (at != std::string_view::npos) {
    const std::size_t value = (at + key.size() + 3) & ~std::size_t(3);
    if (b.Has(value, 2)) v.language = b.U16(value);
  }
  return v;
}

std::optional<FileVersion> ReadPeFileVersion(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return std::nullopt;
  // Version resources live in the first megabytes of real images; a larger
  // read is bounded so that a huge file cannot exhaust memory.
  std::string bytes(64u << 20, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return ReadPeVersion(bytes);
}

std::string MakeVersionedPe(const FileVersion& v) {
  // VS_VERSIONINFO: header, fixed info, VarFileInfo\Translation.
  std::string info(160, '\0');
  // The block's length, 160, is at 0 and the fixed info's length, 52, is at 2. The key runs from
  // 6, the signature sits at 40 and the version words at 48 and 52. The nested blocks at 92 and
  // 124 both end at 160 (92 + 68, 124 + 36).
  Put16(info, 0, 160);
  Put16(info, 2, 52);
  const std::string key = Wide("VS_VERSION_INFO");
  info.replace(6, key.size(), key);
  Put32(info, 40, kFixedSignature);
  Put32(info, 44, 0x10000);
  Put32(info, 48, static_cast<std::uint32_t>(v.major) << 16 | v.minor);
  Put32(info, 52, static_cast<std::uint32_t>(v.build) << 16 | v.revision);
  Put32(info, 56, static_cast<std::uint32_t>(v.major) << 16 | v.minor);
  Put32(info, 60, static_cast<std::uint32_t>(v.build) << 16 | v.revision);
  Put32(info, 64, 0x3F);
  Put32(info, 72, 0x40004);  // VOS_NT_WINDOWS32
  Put32(info, 76, 2);        // VFT_DLL
  Put16(info, 92, 68);
  Put16(info, 96, 1);
  const std::string vfi = Wide("VarFileInfo");
  info.replace(98, vfi.size(), vfi);
  Put16(info, 124, 36);
  Put16(info, 126, 4);
  const std::string tr = Wide("Translation");
  info.replace(130, tr.size(), tr);
  const int lang = v.language < 0 ? 0x0409 : v.language;
  Put16(info, 156, static_cast<std::uint32_t>(lang));
  Put16(info, 158, 1200);

  constexpr std::uint32_t kRva = 0x1000, kRaw = 0x200;
  // The 88-byte tree follows DirEntry. The root directory at 0 has one id entry at 16 pointing to
  // 24, and the name directory at 24 has id 1 at 40 pointing to 48. The language entry at 64
  // points, without the high bit, to the data entry at 72.
  std::string rsrc(88, '\0');
  Put16(rsrc, 14, 1);
  Put32(rsrc, 16, kRtVersion);
  Put32(rsrc, 20, 0x80000000u | 24);
  Put16(rsrc, 24 + 14, 1);
  Put32(rsrc, 40, 1);
  Put32(rsrc, 44, 0x80000000u | 48);
  Put16(rsrc, 48 + 14, 1);
  Put32(rsrc, 64, static_cast<std::uint32_t>(lang));
  Put32(rsrc, 68, 72);
  Put32(rsrc, 72, kRva + 88);
  Put32(rsrc, 76, static_cast<std::uint32_t>(info.size()));
  rsrc += info;
  // Pads to a multiple of 0x200: 88 + 160 = 248 bytes become 512.
  const std::uint32_t rawSize = (static_cast<std::uint32_t>(rsrc.size()) + 0x1FF) & ~0x1FFu;
  rsrc.resize(rawSize, '\0');

  std::string img(kRaw, '\0');
  img[0] = 'M';
  img[1] = 'Z';
  Put32(img, 0x3C, 64);
  img.replace(64, 4, std::string("PE\0\0", 4));
  Put16(img, 68, 0x14c);
  Put16(img, 70, 1);
  Put16(img, 84, 224);
  Put16(img, 86, 0x2102);
  const std::size_t opt = 88;
  Put16(img, opt, 0x10b);
  Put32(img, opt + 28, 0x10000000);  // image base
  Put32(img, opt + 32, 0x1000);
  Put32(img, opt + 36, 0x200);
  Put16(img, opt + 40, 4);
  Put16(img, opt + 48, 4);
  Put32(img, opt + 56, kRva + ((rawSize + 0xFFF) & ~0xFFFu));
  Put32(img, opt + 60, kRaw);
  Put16(img, opt + 68, 2);
  Put32(img, opt + 92, 16);
  Put32(img, opt + 96 + 16, kRva);
  Put32(img, opt + 96 + 20, static_cast<std::uint32_t>(88 + info.size()));
  // The section table starts at 88 + 224 = 312. Its one section maps RVA kRva to file offset kRaw,
  // where rsrc is appended, so RVA kRva + 88 reaches the info block.
  const std::size_t sec = opt + 224;
  img.replace(sec, 5, ".rsrc");
  Put32(img, sec + 8, static_cast<std::uint32_t>(88 + info.size()));
  Put32(img, sec + 12, kRva);
  Put32(img, sec + 16, rawSize);
  Put32(img, sec + 20, kRaw);
  Put32(img, sec + 36, 0x40000040u);
  return img + rsrc;
}

}  // namespace machine
