// setupengine-plugin-host: the helper process that runs one plug-in
// library for the engine (plugin_host.h).
#include "engine/script/plugin_host.h"

int main() { return engine::RunPluginHost(); }
