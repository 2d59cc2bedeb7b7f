/* Test doubles of the engine's components (spotd_components.h): every call is recorded, the
 * decoder components own real component buffer queues, the components' message queues are
 * created as the real ones would, and the counts the switch-time arithmetic reads are set
 * by the test. */
#ifndef COMPONENT_DOUBLES_H
#define COMPONENT_DOUBLES_H

#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

namespace doubles {

/* Clears the records and the settings below (between tests). */
void Reset();
/* Names of the entry points called so far, in call order. */
std::vector<std::string> Calls();
/* Texts sent to the TS parse, in order (without their NUL). */
std::vector<std::string> TsParseTexts();
/* Waits up to `ms` for `pred` to hold; re-checked at every recorded call. */
bool WaitFor(const std::function<bool()> &pred, int ms = 5000);
/* Runs the end-of-file callback the TS parse was given. */
void FireEof();

void SetTsVidFramesQed(int n);
void SetScalerBufs(int n);
void SetFramesQedAtDriver(int n);
void SetFailTsInit(bool fail);

/* Last times handed to the renderer; `set` false when none was. */
struct Time {
    bool set;
    struct timespec t;
};
Time PlayOffsetTime();
Time AbortOffsetTime();

} // namespace doubles

#endif
