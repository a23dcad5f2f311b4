// Any bytes: the PE version reader answers or declines, never reading
// outside them.  Images the writer makes read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  machine::ReadPeVersion(bytes);
  if (size >= 8) {
    machine::FileVersion v;
    v.major = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    v.minor = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    v.build = static_cast<std::uint16_t>(data[4] | data[5] << 8);
    v.revision = static_cast<std::uint16_t>(data[6] | data[7] << 8);
    v.language = 1033;
    const auto back = machine::ReadPeVersion(machine::MakeVersionedPe(v));
    if (!back || back->major != v.major || back->minor != v.minor || back->build != v.build ||
        back->revision != v.revision || back->language != 1033)
      __builtin_trap();
  }
  return 0;
}
