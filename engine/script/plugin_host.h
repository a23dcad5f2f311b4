// The pipe protocol between the engine and its plug-in helper process
// (setupengine-plugin-host).  The helper reads its request on fd 3 and
// writes its reports on fd 4; the plug-in's own standard output goes to
// the engine's standard error.
//
//   engine -> helper   request: four strings, each a u32 length (little
//                      endian) and its bytes: library path, owner token
//                      (decimal), variables text, parameter string;
//                      then one byte per progress report: 1 go on, 0 cancelled
//   helper -> engine   frames: one type byte, a u32 length, the payload
//                      'E' the library could not be loaded / lacks the export
//                      'P' progress: i32 percent, then the text
//                      'L' the first call's result (i32)
//                      'R' the output text (at most the reported length)
//
// The helper: SETUPENGINE_PLUGIN_HOST when set; else setupengine-plugin-host
// beside the running program; else, in setupengine, the engine itself with
// SETUPENGINE_PLUGIN_HOST_MODE=1.
//
// A helper that ends without 'L' counts as a first call that failed; one
// that ends after 'L' (>= 0) without 'R' as a second call that failed.
#pragma once

#include <cstdint>

namespace engine::pluginwire {

inline constexpr int kRequestFd = 3;
inline constexpr int kReportFd = 4;
inline constexpr char kError = 'E';
inline constexpr char kProgress = 'P';
inline constexpr char kLength = 'L';
inline constexpr char kResult = 'R';
// Larger requests, frames or output lengths are refused.
inline constexpr std::uint32_t kMaxText = 256u << 20;

}  // namespace engine::pluginwire

namespace engine {

// The helper's whole work; its exit status.  setupengine-plugin-host is
// this alone; setupengine runs it instead of start-up when started with
// kHostModeVariable = "1" (its own helper when none lies beside it).
int RunPluginHost();
inline constexpr const char* kHostModeVariable = "SETUPENGINE_PLUGIN_HOST_MODE";

}  // namespace engine
