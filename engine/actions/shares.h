// Shares and access control: "Create Share", "Delete Share" and
// "Set Access Control" on the machine's shares and access lists
// (platform/machine/shares.h).  Nothing on the host is shared or opened up,
// and nothing is reported to the script: failures of the security layer
// (a missing folder, a duplicate share, an unknown account or object) leave
// the state as it was and the script goes on.
#pragma once

#include "engine/script/commands.h"

namespace engine {

// The family runner for the three commands.
void RunSharesCommand(CommandContext& c);

}  // namespace engine
