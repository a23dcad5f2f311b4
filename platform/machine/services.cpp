/*
 * Reads and records the state of the machine's services in their keys under HKLM, with a Registry
 * that has system rights so the write is not refused for lack of administrator rights.
 * ServiceState derives the state from CurrentState or else from Start, and SetServiceState checks
 * through it that the service is installed before writing CurrentState.
 */
#include "platform/machine/services.h"

#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace machine {

namespace {

std::string KeyOf(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

bool ValidName(std::string_view name) {
  // Backslash and slash are refused because they would reach into another key below Services.
  return !name.empty() && name.find('\\') == std::string_view::npos && name.find('/') == std::string_view::npos;
}

}  // namespace

int ServiceState(const Machine& m, std::string_view name) {
  if (!ValidName(name)) return kServiceNotInstalled;
  Registry reg(m, /*systemRights=*/true);
  const std::string key = KeyOf(name);
  if (!reg.KeyExists(RegRoot::LocalMachine, key)) return kServiceNotInstalled;
  if (auto s = reg.ReadDWord(RegRoot::LocalMachine, key, "CurrentState")) {
    // A CurrentState outside 1 to 7 counts as not installed even though the key exists.
    return *s >= 1 && *s <= 7 ? static_cast<int>(*s) : kServiceNotInstalled;
  }
  auto start = reg.ReadDWord(RegRoot::LocalMachine, key, "Start");
  // A missing Start value counts as stopped; for example Start 2 gives running and Start 3 gives
  // stopped.
  return start && *start <= 2 ? kServiceRunning : kServiceStopped;
}

bool SetServiceState(const Machine& m, std::string_view name, int state) {
  // Only the range 1 to 7 is accepted, so 0 cannot be written as a state.
  if (state < 1 || state > 7 || ServiceState(m, name) == kServiceNotInstalled) return false;
  Registry reg(m, /*systemRights=*/true);
  return reg.SetValue(RegRoot::LocalMachine, KeyOf(name), "CurrentState",
                      RegValue::DWord(static_cast<std::uint32_t>(state))) == kRegOk;
}

std::string ServiceStateName(int state) {
  static const char* const kNames[] = {"STOPPED",          "STARTING",      "STOPPING", "RUNNING",
                                       "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  // State 4 takes index 3, "RUNNING"; anything outside 1 to 7 is "NOTINSTALLED".
  return state >= 1 && state <= 7 ? kNames[state - 1] : "NOTINSTALLED";
}

}  // namespace machine
