// Fuzz target: any bytes read as message data, with and without a user
// language; every slot stays readable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/startup/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view language = size > 0 && (data[0] & 1) ? "German" : "";
  engine::LoadMessagesFromData(bytes, language);
  std::size_t total = 0;
  for (const engine::MessageEntry& e : engine::MessageCatalogue()) total += engine::Message(e.slot).size();
  engine::ResetMessages();
  return total == static_cast<std::size_t>(-1);
}
