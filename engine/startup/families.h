// The command families outside the interpreter, installed on an
// interpreter in one place.  Each family module exports one function that
// registers its runner; start-up calls InstallFamilies before the run.
#pragma once

namespace engine {

class Interpreter;
struct Session;

void InstallFamilies(Interpreter& interpreter, Session& session);

}  // namespace engine
