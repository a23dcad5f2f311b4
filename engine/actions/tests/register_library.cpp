// A shared object with registration entry points for "Register Library":
// registering succeeds, unregistering fails (E_FAIL).
extern "C" long DllRegisterServer() { return 0; }
extern "C" long DllUnregisterServer() { return static_cast<long>(0x80004005u); }
