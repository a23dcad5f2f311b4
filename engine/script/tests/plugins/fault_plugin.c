/* Test plug-ins: one source, one behaviour per FAULT value.
 *   good         answers "GOOD,yes,PARAM,<parameter string>" and reports progress
 *   minus1       -1
 *   zero         length 0
 *   longer       reports 3, then fills all 4 bytes without a terminator
 *   overrun      reports 3, then writes 64 KiB
 *   crash1       crashes in the first call
 *   crash2       crashes in the second call
 *   hang         never returns
 *   spin         calls the progress callback until it answers 0 a thousand times
 *   pairs        answers an empty name and an odd count
 *   echo         answers the variables text unchanged (a no-op plug-in)
 *   forker       leaves a forked child (holding the engine's pipes) behind
 *                for 5 s, and answers "FORKED,yes"
 *   noexport     exports no RunTimeExecute
 */
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "engine/script/plugin_api.h"

#define IS(x) (strcmp(FAULT, x) == 0)

#ifndef NO_EXPORT
static int32_t Answer(const char* text, char* output) {
  if (output) strcpy(output, text);
  return (int32_t)strlen(text);
}
#endif

#ifdef NO_EXPORT
int32_t SomethingElse(void) { return 0; }
#else
int32_t RunTimeExecute(void* owner, const char* variables, const char* parameters,
                       SetupProgressCallback progress, int32_t* reserved, char* output) {
  (void)owner;
  if (*reserved != 0) return -1;
  if (IS("good")) {
    static char text[4096];
    progress(50, "Halfway");
    strcpy(text, "GOOD,yes,PARAM,\"");
    strncat(text, parameters, 1000);
    strcat(text, "\"");
    return Answer(text, output);
  }
  if (IS("minus1")) return -1;
  if (IS("echo")) return Answer(variables, output);
  if (IS("zero")) return Answer("", output);
  if (IS("longer")) {
    if (output) memcpy(output, "A,BC", 4);
    return 3;
  }
  if (IS("overrun")) {
    if (output) memset(output, 'x', 65536);
    return 3;
  }
  if (IS("crash1")) raise(SIGSEGV);
  if (IS("crash2")) {
    if (output) raise(SIGSEGV);
    return Answer("A,B", output);
  }
  if (IS("hang")) for (;;) pause();
  if (IS("spin")) {
    int zeros = 0;
    while (zeros < 1000) {
      if (progress(1, "spinning") == 0) zeros++;
      else usleep(1000);
    }
    return Answer("SPUN,yes", output);
  }
  if (IS("forker")) {
    if (!output && fork() == 0) {
      close(0);  /* the test runner's own pipes are let go; the engine's stay */
      close(1);
      close(2);
      sleep(5);
      _exit(0);
    }
    return Answer("FORKED,yes", output);
  }
  if (IS("pairs")) return Answer("\"\",lost,KEPT,ok,DANGLING", output);
  return -1;
}
#endif
