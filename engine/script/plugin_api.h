/* The plug-in interface of setupengine.
 *
 * A plug-in is a shared object (ELF .so) that exports one C function,
 * RunTimeExecute.  The engine runs it in a helper process of its own
 * (setupengine-plugin-host, beside setupengine), so a plug-in that crashes,
 * writes past its buffer or hangs cannot take the setup down.
 *
 * The two-call protocol:
 *   1. RunTimeExecute(owner, variables, parameters, progress, reserved, NULL)
 *      returns the length in bytes of the output text, or -1 on failure
 *      (any other negative value counts as -1).
 *   2. Unless the first call gave -1, the engine calls again with the same
 *      arguments and an output buffer of length + 1 bytes; the plug-in
 *      writes its output text there, zero-terminated.  The engine reads at
 *      most `length` bytes of it; a write past length + 1 bytes ends the
 *      plug-in with a fault.
 *
 * Arguments:
 *   owner       an opaque token of the engine's current wizard page, NULL
 *               when no page is shown; never dereference it.
 *   variables   every variable of the setup as comma text, ANSI
 *               (Windows-1252): name,value,name,value,...  Items holding a
 *               blank, a comma, a quote or a control character are
 *               double-quoted, inner quotes doubled.
 *   parameters  the plug-in command's parameter string (ANSI).
 *   progress    call it as often as you like with a percentage (0 to 100)
 *               and a text; it returns 1 to go on and 0 once the user has
 *               cancelled: then return as soon as possible.  A plug-in that
 *               does not return after a cancel is ended by the engine.
 *   reserved    address of a 32-bit value, always 0.
 *   output      NULL in the first call, the buffer in the second.
 *
 * The output is comma text of name,value pairs in the same format; each
 * pair is written into the setup's variables (a pair with an empty name is
 * skipped, a last name without value is ignored).  An empty output is a
 * failure of the command ("General setup failure"); -1 leaves every
 * variable as it was.
 */
#ifndef SETUPENGINE_PLUGIN_API_H
#define SETUPENGINE_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*SetupProgressCallback)(int32_t percent, const char* text);

typedef int32_t (*RunTimeExecuteFn)(void* owner, const char* variables, const char* parameters,
                                    SetupProgressCallback progress, int32_t* reserved, char* output);

/* What a plug-in defines (with default visibility). */
int32_t RunTimeExecute(void* owner, const char* variables, const char* parameters,
                       SetupProgressCallback progress, int32_t* reserved, char* output);

#ifdef __cplusplus
}
#endif

#endif /* SETUPENGINE_PLUGIN_API_H */
