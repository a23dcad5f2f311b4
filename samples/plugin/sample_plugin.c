/* A sample plug-in for setupengine (see engine/script/plugin_api.h).
 *
 * Parameter string: the name of a variable.  The plug-in reads that
 * variable from the setup's variables and answers two pairs:
 *   <NAME>_UPPER   the variable's value in upper case (ASCII letters)
 *   SAMPLEPLUGIN   "DONE"
 * It reports progress twice and stops early when the user cancels.
 *
 * Build: cc -shared -fPIC -I<engine sources> sample_plugin.c -o sample_plugin.so
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/script/plugin_api.h"

/* Reads one comma-text item at *p into out (at most cap - 1 bytes); returns
 * 0 at the end of the text. */
static int NextItem(const char** p, char* out, size_t cap) {
  const char* s = *p;
  size_t n = 0;
  while (*s == ',' || *s == ' ') s++;
  if (!*s) return 0;
  if (*s == '"') {
    s++;
    while (*s) {
      if (*s == '"') {
        if (s[1] == '"') s++;
        else { s++; break; }
      }
      if (n + 1 < cap) out[n++] = *s;
      s++;
    }
  } else {
    while (*s && *s != ',' && *s != ' ') {
      if (n + 1 < cap) out[n++] = *s;
      s++;
    }
  }
  out[n] = 0;
  *p = s;
  return 1;
}

/* Appends text as a comma-text item (always quoted, quotes doubled). */
static size_t PutItem(char* out, size_t at, const char* text) {
  if (at) { if (out) out[at] = ','; at++; }
  if (out) out[at] = '"';
  at++;
  for (; *text; text++) {
    if (*text == '"') { if (out) out[at] = '"'; at++; }
    if (out) out[at] = *text;
    at++;
  }
  if (out) out[at] = '"';
  return at + 1;
}

int32_t RunTimeExecute(void* owner, const char* variables, const char* parameters,
                       SetupProgressCallback progress, int32_t* reserved, char* output) {
  static char name[4096], value[65536], wanted[65536];
  const char* p = variables;
  size_t at = 0, i;
  (void)owner;
  (void)reserved;
  if (!parameters || !*parameters) return -1;
  if (progress && !progress(10, "Reading the variables")) return -1;
  wanted[0] = 0;
  while (NextItem(&p, name, sizeof name)) {
    if (!NextItem(&p, value, sizeof value)) break;
    if (strcasecmp(name, parameters) == 0) {
      strcpy(wanted, value);
      break;
    }
  }
  for (i = 0; wanted[i]; i++) wanted[i] = (char)toupper((unsigned char)wanted[i]);
  snprintf(name, sizeof name, "%s_UPPER", parameters);
  if (progress && !progress(100, "Done")) return -1;
  at = PutItem(output, at, name);
  at = PutItem(output, at, wanted);
  at = PutItem(output, at, "SAMPLEPLUGIN");
  at = PutItem(output, at, "DONE");
  if (output) output[at] = 0;
  return (int32_t)at;
}
