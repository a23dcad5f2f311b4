// The machine's service table: one key per service under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services, as on Windows.
// The current state of a service is machine state too: the DWORD value
// "CurrentState" (1 stopped ... 7 paused) of its key.  A service key without
// it is running when its start type is boot, system or automatic (0, 1, 2)
// and stopped otherwise.  Nothing on the host is started or stopped.
#pragma once

#include <string>
#include <string_view>

namespace machine {

class Machine;

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Service states (the service manager's numbers).
inline constexpr int kServiceNotInstalled = 0;
inline constexpr int kServiceStopped = 1, kServiceStartPending = 2, kServiceStopPending = 3,
                     kServiceRunning = 4, kServiceContinuePending = 5, kServicePausePending = 6,
                     kServicePaused = 7;

// The state of the named service (names compare without regard to case);
// kServiceNotInstalled when the machine has no such service.
int ServiceState(const Machine& m, std::string_view name);
// Records a new state of an installed service; false when it is not
// installed or the registry refuses the change.
bool SetServiceState(const Machine& m, std::string_view name, int state);
// "STOPPED", "STARTING", "STOPPING", "RUNNING", "CONTINUE_PENDING",
// "PAUSE_PENDING", "PAUSED"; "NOTINSTALLED" for anything else.
std::string ServiceStateName(int state);

}  // namespace machine
